/*
 * Tests the Win32 window calls that are carried out over Qt widgets. A class that the test
 * registers makes child windows under a loaded form's unit. Those windows then answer geometry,
 * visibility, enable, redraw and close calls. Window calls made from a worker thread must finish
 * only through the UI thread. lstrcmpA and lstrcpynA are checked against fixed cases.
 */
#include <QWidget>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/win32/qt_bridge.h"
#include "tests/platform/gui/gui_fixture.h"

using namespace guitest;

class Win32Test : public GuiTest {};

namespace {
// Counts WM_CREATE for the whole process and is never reset.
int gCreates = 0;
// Refuses creation by returning -1 from WM_CREATE, and passes every other message to the default
// procedure.
LRESULT hostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    ++gCreates;
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    // A window text that names nothing is refused, as a host would refuse an unknown control.
    return std::strcmp(cs->lpszName, "refuse") == 0 ? -1 : 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}
}  // namespace

TEST_F(Win32Test, RegisteredClassMakesChildWindowsThatTheWindowCallsDrive) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  WNDCLASSA cls{};
  cls.lpfnWndProc = &hostProc;
  cls.lpszClassName = "HostWin";
  RegisterClassA(&cls);
  HWND shape = gui::windowHandle(kMain, kShape);
  // The running program has a module handle, and any other name has none.
  HMODULE module = GetModuleHandleA("");
  EXPECT_NE(module, nullptr);
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  HWND host = CreateWindowExA(WS_EX_CLIENTEDGE, "HostWin", "{control}", WS_CHILD | WS_VISIBLE, 0, 0,
                              100, 80, shape, nullptr, module, nullptr);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(CreateWindowExA(0, "HostWin", "refuse", WS_CHILD, 0, 0, 1, 1, shape, nullptr, module,
                            nullptr),
            nullptr);
  EXPECT_EQ(
      CreateWindowExA(0, "NoSuchClass", "", WS_CHILD, 0, 0, 1, 1, shape, nullptr, module, nullptr),
      nullptr);
  // Two creations reach hostProc, the accepted host and the refused one. The unknown class never
  // reaches it.
  EXPECT_EQ(gCreates, 2);
  EXPECT_NE(win32::widgetOf(host)->winId(), 0u);  // a native window others can draw into
  EXPECT_EQ(GetParent(host), shape);
  // The new host comes after the form's existing child, kInnerPicture, in sibling order.
  EXPECT_EQ(GetWindow(shape, GW_CHILD), gui::windowHandle(kMain, kInnerPicture));
  EXPECT_EQ(GetWindow(GetWindow(shape, GW_CHILD), GW_HWNDNEXT), host);

  // Geometry as the player host reads and writes it: screen rectangle, parent client point.
  RECT r{};
  ASSERT_TRUE(GetWindowRect(host, &r));
  POINT p{r.left, r.top};
  ASSERT_TRUE(ScreenToClient(GetParent(host), &p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(r.right - r.left, 100);
  // MoveWindow takes parent-client coordinates, the same frame that ScreenToClient gives, so (10,
  // 5) reads back unchanged. Passing the old height changes only the position and the width.
  EXPECT_TRUE(MoveWindow(host, 10, 5, 500, r.bottom - r.top, TRUE));
  ASSERT_TRUE(GetWindowRect(host, &r));
  p = POINT{r.left, r.top};
  ScreenToClient(shape, &p);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 5);
  EXPECT_EQ(r.right - r.left, 500);

  // Visibility and enabled state report the state before the change.
  EXPECT_TRUE(IsWindowVisible(host));
  // Hiding a visible window returns TRUE, and showing a hidden one returns FALSE. Disabling an
  // enabled window returns FALSE, and enabling the disabled one returns TRUE.
  EXPECT_TRUE(ShowWindow(host, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(host));
  EXPECT_FALSE(ShowWindow(host, SW_SHOW));
  EXPECT_TRUE(IsWindowEnabled(host));
  EXPECT_FALSE(EnableWindow(host, FALSE));
  EXPECT_FALSE(IsWindowEnabled(host));
  EXPECT_TRUE(EnableWindow(host, TRUE));
  EXPECT_TRUE(RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW));

  // WM_CLOSE closes the host; later calls on its handle fail quietly.
  SendMessageA(host, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(host));
  EXPECT_FALSE(GetWindowRect(host, &r));
  EXPECT_EQ(SendMessageA(host, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(PostMessageA(host, WM_CLOSE, 0, 0));
}

// The worker's calls finish only when the UI thread handles them. The main thread therefore pumps
// events until done, and joins only after that, or each thread would wait for the other.
TEST_F(Win32Test, WindowCallsFromAWorkerRunOnTheUiThread) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  HWND label = gui::windowHandle(kMain, kLabel);
  RECT r{};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    GetWindowRect(label, &r);
    EnableWindow(label, FALSE);
    done = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
  worker.join();
  // The rectangle written on the worker is read only after join, which makes those writes visible.
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_TRUE(gui::getProperty(kMain, kLabel, gui::kDisabled).toBool());
}

// The expected results are exactly -1, 0 and 1. A lowercase letter sorts before its uppercase
// form, and digits compare as text, so "10" sorts before "9".
TEST(Win32Text, LstrcmpIsCaseSensitiveAndLocaleAware) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"a", "A", -1}, {"A", "b", -1},
      {"10", "9", -1},   {"", "a", -1},      {"b", "a", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(lstrcmpA(c.a, c.b), c.sign) << c.a << " " << c.b;
  // Chinese by pronunciation: 阿 (a) before 波 (bo).
  EXPECT_LT(lstrcmpA(gbk("阿").c_str(), gbk("波").c_str()), 0);
}

TEST(Win32Text, LstrcpynTruncatesAndTerminates) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // A count of 4 copies at most 3 characters and then a zero, so "abcdef" gives "abc". A count of
  // 1 leaves room only for the zero. The 'x' fill would show if the terminator were missing.
  EXPECT_EQ(lstrcpynA(buffer, "abcdef", 4), buffer);
  EXPECT_STREQ(buffer, "abc");
  lstrcpynA(buffer, "ab", 8);
  EXPECT_STREQ(buffer, "ab");
  lstrcpynA(buffer, "abc", 1);
  EXPECT_STREQ(buffer, "");
}
