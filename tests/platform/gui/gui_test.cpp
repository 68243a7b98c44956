#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/gui/images.h"
#include "platform/win32/qt_bridge.h"
#include "tests/platform/gui/gui_fixture.h"

using namespace guitest;
using gui::Value;

namespace {

Bytes fixture(const char* name) {
  QFile f(QString(FIXTURE_DIR) + "/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  QByteArray data = f.readAll();
  return Bytes(data.begin(), data.end());
}

QImage grabUnit(gui::WindowId w, gui::UnitId u) {
  QWidget* widget = win32::widgetOf(gui::windowHandle(w, u));
  return widget ? widget->grab().toImage() : QImage();
}

int count(const std::string& entry) {
  int n = 0;
  for (const auto& e : eventLog()) n += e == entry;
  return n;
}

}  // namespace

class RuntimeTest : public GuiTest {};

TEST_F(RuntimeTest, PropertiesRoundTripOnEveryComponentType) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  struct Case {
    gui::UnitId unit;
    int property;
    Value written;
    Value expected;
  };
  const Case cases[] = {
      {kMainUnit, gui::kLeft, 140, 140},
      {kMainUnit, gui::kTop, 150, 150},
      {kMainUnit, gui::kWidth, 600, 600},
      {kMainUnit, gui::kHeight, 460, 460},
      {kMainUnit, gui::kTag, gbk("标记"), gbk("标记")},
      {kLabel, gui::kCaption, gbk("第一行\r\n第二行"), gbk("第一行\r\n第二行")},
      {kLabel, gui::kLeft, 12, 12},
      {kLabel, gui::kWidth, 180, 180},
      {kLabel, gui::kVisible, false, false},
      {kLabel, gui::kDisabled, true, true},
      {kLabel, gui::kMousePointer, 4, 4},
      {kKitButton, gui::kCaption, gbk("下个视频"), gbk("下个视频")},
      {kKitLabel, gui::kCaption, gbk("当前音量:100%"), gbk("当前音量:100%")},
      {kSlider, gui::kCaption, 42, 42},
      {kSlider, gui::kCaption, 250, 100},  // the slider runs from 0 to 100
      {kKitWindow, gui::kWindowTitle, gbk("Quavimo  by:x"), gbk("Quavimo  by:x")},
      {kShape, gui::kHeight, 90, 90},
      {kUnit, 8, 77, 77},                    // library integer property
      {kUnit, 9, gbk("文字"), gbk("文字")},  // library text property
      {kUnit, 10, true, true},               // library boolean property
  };
  for (const Case& c : cases) {
    gui::setProperty(kMain, c.unit, c.property, c.written);
    Value read = gui::getProperty(kMain, c.unit, c.property);
    EXPECT_EQ(read.toText(), c.expected.toText())
        << "unit " << c.unit << " property " << c.property;
  }
  // A window's 0-3 are its outer rectangle on the screen.
  RECT r;
  ASSERT_TRUE(GetWindowRect(gui::windowHandle(kMain, kMainUnit), &r));
  EXPECT_EQ(r.left, 140);
  EXPECT_EQ(r.top, 150);
  EXPECT_EQ(r.right - r.left, 600);
  EXPECT_EQ(r.bottom - r.top, 460);
  // The kit window's title is the window's title.
  EXPECT_EQ(win32::widgetOf(gui::windowHandle(kMain, kMainUnit))->windowTitle(),
            QStringLiteral("Quavimo  by:x"));
  // Programmatic slider positions raise nothing; only the user's changes do.
  EXPECT_EQ(count("slider:"), 0);
}

// The created handler runs before the load returns; then the first placement is raised once as
// a position change, with the window at its first place.
TEST_F(RuntimeTest, LoadRunsCreatedThenOnePositionChangeAtTheFirstPlace) {
  Value captionInCreated;
  onHandler("mainCreated", [&](gui::Event&) {
    captionInCreated = gui::getProperty(kMain, kLabel, gui::kCaption);
    EXPECT_TRUE(gui::isWindowLoaded(kMain, kMainUnit));
  });
  std::vector<std::pair<int, int>> places;
  onHandler("mainMoved", [&](gui::Event&) {
    places.emplace_back(gui::getProperty(kMain, kMainUnit, gui::kLeft).toInt(),
                        gui::getProperty(kMain, kMainUnit, gui::kTop).toInt());
  });
  ASSERT_TRUE(gui::loadWindow(kMain));
  EXPECT_EQ(eventLog(), (std::vector<std::string>{"mainCreated:", "mainMoved:"}));
  EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{100, 120}}));
  EXPECT_EQ(captionInCreated.toText(), gbk("初始"));
  // Loading a loaded window only brings it to the front.
  ASSERT_TRUE(gui::loadWindow(kMain));
  EXPECT_EQ(eventLog().size(), 2u);
  EXPECT_FALSE(gui::loadWindow(4242));  // no such template
}

TEST_F(RuntimeTest, PositionChangedIsSynchronousAndReentrant) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  std::vector<int> seen;
  onHandler("mainMoved", [&](gui::Event&) {
    int left = static_cast<int>(gui::getProperty(kMain, kMainUnit, gui::kLeft).toInt());
    seen.push_back(left);
    // Snaps back to 300 from anywhere left of it: the nested run happens inside this move.
    if (left < 300) gui::moveWindow(kMain, kMainUnit, 300, std::nullopt);
  });
  gui::moveWindow(kMain, kMainUnit, 250, std::nullopt);
  EXPECT_EQ(seen, (std::vector<int>{250, 300}));
  EXPECT_EQ(gui::getProperty(kMain, kMainUnit, gui::kLeft).toInt(), 300);
  EXPECT_EQ(gui::getProperty(kMain, kMainUnit, gui::kTop).toInt(), 120);  // top kept
  seen.clear();
  gui::moveWindow(kMain, kMainUnit, 300, 120);  // the current place
  gui::setProperty(kMain, kMainUnit, gui::kLeft, 300);
  EXPECT_TRUE(seen.empty());
  // MoveWindow on the window's handle goes through the same path.
  MoveWindow(gui::windowHandle(kMain, kMainUnit), 400, 200, 640, 480, TRUE);
  EXPECT_EQ(seen, std::vector<int>{400});
}

TEST_F(RuntimeTest, ModalLoadReturnsAfterTheWindowHasClosed) {
  onHandler("modalCreated", [](gui::Event&) {
    EXPECT_TRUE(gui::isWindowLoaded(kModal, kModalUnit));
    gui::destroyWindow(kModal, kModalUnit);  // posted: the modal loop carries it out
  });
  ASSERT_TRUE(gui::loadWindow(kModal, true));
  EXPECT_FALSE(gui::isWindowLoaded(kModal, kModalUnit));
  EXPECT_EQ(eventLog(), std::vector<std::string>{"modalCreated:"});
}

TEST_F(RuntimeTest, PostedDestroysEndTheLoopAndTheExitRoutineRunsOnce) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  ASSERT_TRUE(gui::loadWindow(kSecond));
  bool stillLoadedAfterRequest = false;
  onHandler("mainClosing", [&](gui::Event&) {
    gui::destroyWindow(kSecond, kSecondUnit);
    gui::destroyWindow(kMain, kMainUnit);
    stillLoadedAfterRequest = gui::isWindowLoaded(kSecond, kSecondUnit);
  });
  int exits = 0;
  gui::setExitRoutine([&] { ++exits; });
  // The user closes the main window.
  PostMessageA(gui::windowHandle(kMain, kMainUnit), WM_CLOSE, 0, 0);
  gui::runMessageLoop();
  EXPECT_TRUE(stillLoadedAfterRequest);
  EXPECT_FALSE(gui::isWindowLoaded(kMain, kMainUnit));
  EXPECT_FALSE(gui::isWindowLoaded(kSecond, kSecondUnit));
  EXPECT_EQ(count("mainClosing:"), 1);
  EXPECT_EQ(count("secondClosing:"), 1);
  gui::finishRuntime();
  gui::finishRuntime();
  EXPECT_EQ(exits, 1);
  gui::runMessageLoop();  // nothing loaded: returns at once
}

TEST_F(RuntimeTest, UserCloseDestroysAfterWillBeDestroyed) {
  ASSERT_TRUE(gui::loadWindow(kSecond));
  win32::widgetOf(gui::windowHandle(kSecond, kSecondUnit))->close();
  ASSERT_TRUE(pumpUntil([] { return !gui::isWindowLoaded(kSecond, kSecondUnit); }));
  EXPECT_EQ(count("secondClosing:"), 1);
}

TEST_F(RuntimeTest, AccessToAWindowThatIsNotLoadedIsFatalOnTheUiThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        gui::setExitRoutine([] { std::fputs("exit routine ran\n", stderr); });
        gui::setProperty(kSecond, kLabel, gui::kCaption, "x");
        gui::finishRuntime();
      },
      ::testing::ExitedWithCode(255), "运行时出错!(.|\n)*指定窗口或窗口组件不存在或尚未载入");
  EXPECT_EXIT(gui::loadStartWindow(4242), ::testing::ExitedWithCode(255), "载入启动窗口失败");
}

TEST_F(RuntimeTest, WorkerWritesReachTheUiAndWritesToAGoneWindowAreDropped) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  std::atomic<bool> finished{false};
  std::atomic<int> lastRead{-1};
  gui::startThread([&] {
    for (int i = 1; i <= 200; ++i) {
      gui::setProperty(kMain, kLabel, gui::kCaption, rt::intToText(i));
      lastRead = static_cast<int>(gui::getProperty(kMain, kLabel, gui::kCaption).toInt());
    }
    // A window that is gone: dropped silently, reads give the empty value.
    gui::setProperty(kSecond, kLabel, gui::kCaption, "x");
    gui::listview::insertRow(kSecond, kList, -1, "x");
    EXPECT_TRUE(gui::getProperty(kSecond, kLabel, gui::kCaption).isEmpty());
    finished = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
  EXPECT_EQ(lastRead.load(), 200);
  EXPECT_EQ(gui::getProperty(kMain, kLabel, gui::kCaption).toText(), "200");
}

TEST_F(RuntimeTest, PicturesDecodeAndShow) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  struct Case {
    const char* file;
    QRgb colour;
  } cases[] = {
      {"red.jpg", qRgb(255, 0, 0)}, {"green.png", qRgb(0, 255, 0)}, {"anim.gif", qRgb(255, 0, 0)}};
  for (const Case& c : cases) {
    gui::setProperty(kMain, kPicture, gui::kPicture, fixture(c.file));
    QColor shown = grabUnit(kMain, kPicture).pixelColor(3, 3);
    EXPECT_NEAR(shown.red(), qRed(c.colour), 8) << c.file;
    EXPECT_NEAR(shown.green(), qGreen(c.colour), 8) << c.file;
    EXPECT_NEAR(shown.blue(), qBlue(c.colour), 8) << c.file;
  }
  EXPECT_EQ(gui::getProperty(kMain, kPicture, gui::kPicture).toBytes(), fixture("anim.gif"));
  // The GIF goes on to its blue frame after 50 ms, and loops back to red.
  ASSERT_TRUE(pumpUntil([] { return grabUnit(kMain, kPicture).pixel(3, 3) == qRgb(0, 0, 255); }));
  ASSERT_TRUE(pumpUntil([] { return grabUnit(kMain, kPicture).pixel(3, 3) == qRgb(255, 0, 0); }));
  // Empty bytes clear the picture; garbage and truncated files show nothing and do no harm.
  Bytes truncated = fixture("red.jpg");
  truncated.resize(truncated.size() / 2);
  for (const Bytes& bytes :
       {Bytes{}, Bytes{1, 2, 3}, truncated, Bytes{'G', 'I', 'F', '8', '9', 'a'}}) {
    gui::setProperty(kMain, kPicture, gui::kPicture, bytes);
    EXPECT_NE(grabUnit(kMain, kPicture).pixel(3, 3), qRgb(255, 0, 0));
  }
  // The template's own picture, inside the shape box.
  EXPECT_EQ(grabUnit(kMain, kInnerPicture).isNull(), false);
}

// A list filled row by row with a repaint after each row: one paint per frame, not per row, and
// the last row still reaches the screen.
// The X window a click at `at` (shape-box coordinates) goes to: the shape box's topmost mapped
// child there, or the shape box itself.
static xcb_window_t xWindowAt(xcb_window_t shape, QPoint at) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, shape, shape, at.x(), at.y()), nullptr);
  const xcb_window_t child = r && r->child ? r->child : shape;
  std::free(r);
  return child;
}

// A native window that another library makes inside a shape box (a player's video window)
// stays below the pictures the template put there, so they show and take the clicks until
// they are hidden.
TEST_F(RuntimeTest, ShapeBoxPicturesStayAboveWindowsOthersCreateInIt) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  ASSERT_TRUE(gui::loadWindow(kMain));
  WNDCLASSA cls{};
  cls.lpfnWndProc = &DefWindowProcA;
  cls.lpszClassName = "VideoWin";
  RegisterClassA(&cls);
  HWND shape = gui::windowHandle(kMain, kShape);
  HWND video = CreateWindowExA(0, "VideoWin", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 80, shape,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(video, nullptr);
  const xcb_window_t shapeX = win32::widgetOf(shape)->internalWinId();
  const xcb_window_t videoX = win32::widgetOf(video)->internalWinId();
  QWidget* picture = win32::widgetOf(gui::windowHandle(kMain, kInnerPicture));
  ASSERT_NE(videoX, 0u);
  ASSERT_NE(picture->internalWinId(), 0u) << "the picture is no window of its own";
  EXPECT_EQ(xWindowAt(shapeX, {2, 2}), picture->internalWinId());
  EXPECT_EQ(xWindowAt(shapeX, {50, 50}), videoX);  // beyond the 8 x 8 picture
  gui::setProperty(kMain, kInnerPicture, gui::kVisible, false);
  EXPECT_EQ(xWindowAt(shapeX, {2, 2}), videoX);
}

TEST_F(RuntimeTest, RepaintNowPaintsAtMostOncePerFrameAndShowsTheLastChange) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  auto* list = qobject_cast<QTreeWidget*>(win32::widgetOf(gui::windowHandle(kMain, kList)));
  ASSERT_TRUE(list);
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      paints += e->type() == QEvent::Paint;
      return false;
    }
  } counter;
  list->viewport()->installEventFilter(&counter);
  pumpUntil([] { return false; }, 100);  // the window's first paints are done
  counter.paints = 0;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 300; ++i) {
    gui::listview::insertRow(kMain, kList, -1, rt::intToText(i));
    gui::repaintNow(kMain, kList);
  }
  const qint64 elapsed = timer.elapsed();
  EXPECT_LE(counter.paints, elapsed / 16 + 2);
  counter.paints = 0;
  EXPECT_TRUE(pumpUntil([&] { return counter.paints > 0; }));
  list->viewport()->removeEventFilter(&counter);
}

TEST_F(RuntimeTest, ListViewSortsWithTheCallbackAndShowsHeaderImages) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  const char* likes[] = {"10", "9", "100"};
  for (int i = 0; i < 3; ++i) {
    int row = gui::listview::insertRow(kMain, kList, -1, rt::intToText(i + 1));
    EXPECT_EQ(row, i);
    gui::listview::setCellText(kMain, kList, row, 2, likes[i]);
    gui::listview::setRowValue(kMain, kList, row, 1000 + i);
    gui::repaintNow(kMain, kList);
  }
  EXPECT_EQ(gui::listview::rowCount(kMain, kList), 3);
  EXPECT_EQ(gui::listview::columnCount(kMain, kList), 3);
  EXPECT_EQ(gui::listview::rowValue(kMain, kList, 1), 1001);
  EXPECT_EQ(gui::listview::cellText(kMain, kList, 5, 0), "");  // no such row
  // Rows compared through their values: 1000 + index into likes, descending by likes.
  static const char* const* sLikes = likes;
  auto descending = [](LPARAM a, LPARAM b, LPARAM param) -> int {
    EXPECT_EQ(param, 77);
    return std::atoi(sLikes[b - 1000]) - std::atoi(sLikes[a - 1000]);
  };
  HWND list = gui::windowHandle(kMain, kList);
  EXPECT_EQ(SendMessageA(list, LVM_SORTITEMS, 77, reinterpret_cast<LPARAM>(+descending)), TRUE);
  std::vector<Text> order;
  for (int r = 0; r < 3; ++r) order.push_back(gui::listview::cellText(kMain, kList, r, 2));
  EXPECT_EQ(order, (std::vector<Text>{"100", "10", "9"}));
  EXPECT_EQ(gui::listview::cellText(kMain, kList, 0, 0), "3");  // the caption moved with its row

  // Header images: two 8x7 images, then image 1 on column 2.
  std::vector<std::uint32_t> strip(16 * 7, 0xFF7F7F7F);
  Bytes images = gui::makeHeaderImageList(8, 7, 2, strip);
  gui::setProperty(kMain, kList, gui::kHeaderImageList, Bytes{});
  gui::setProperty(kMain, kList, gui::kHeaderImageList, images);
  EXPECT_EQ(gui::getProperty(kMain, kList, gui::kHeaderImageList).toBytes(), images);
  EXPECT_EQ(gui::listview::headerImage(kMain, kList, 2), -1);
  gui::listview::setHeaderImage(kMain, kList, 2, 1);
  EXPECT_EQ(gui::listview::headerImage(kMain, kList, 2), 1);
  auto* tree = static_cast<QTreeWidget*>(win32::widgetOf(list));
  EXPECT_FALSE(tree->headerItem()->icon(2).isNull());
  gui::listview::setHeaderImage(kMain, kList, 2, -1);
  EXPECT_TRUE(tree->headerItem()->icon(2).isNull());

  // Autosize to the wider of caption and cells.
  gui::listview::setCellText(kMain, kList, 0, 1, gbk("一个很长很长的昵称文字"));
  SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);
  EXPECT_GT(tree->columnWidth(1), 100);
  SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
  EXPECT_GE(tree->columnWidth(0), tree->header()->sectionSizeHint(0));

  gui::listview::deleteAllRows(kMain, kList);
  EXPECT_EQ(gui::listview::rowCount(kMain, kList), 0);
}

TEST_F(RuntimeTest, HotkeyReachesTheFeedbackHandlerWhileAnotherWindowHasTheFocus) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  HWND label = gui::windowHandle(kMain, kLabel);
  int number = gui::registerHotkey(gui::windowHandle(kMain, kMainUnit), label, 0, 0x27);
  ASSERT_GT(number, 0);
  EXPECT_EQ(gui::registerHotkey(nullptr, label, 0, 0x27), 0);  // taken already
  // Another window has the focus.
  QWidget focus;
  focus.setWindowTitle("other");
  focus.show();
  focus.activateWindow();
  // Not QProcess: its clone-based spawn trips the thread checker's fork handling.
  ASSERT_EQ(std::system("xdotool key Right"), 0);
  std::string expected = "feedback:" + std::to_string(number) + ",0";
  ASSERT_TRUE(pumpUntil([&] { return count(expected) == 1; }));
}

TEST_F(RuntimeTest, LeftButtonAndKitEventsReachTheirHandlers) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  QWidget* label = win32::widgetOf(gui::windowHandle(kMain, kLabel));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(7, 7), label->mapToGlobal(QPointF(7, 7)),
                    Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
  QCoreApplication::sendEvent(label, &press);
  EXPECT_EQ(eventLog().back(), "labelDown:7,7,2");
  static_cast<QAbstractButton*>(win32::widgetOf(gui::windowHandle(kMain, kKitButton)))->click();
  EXPECT_EQ(eventLog().back(), "kitButton:");
  // The user moves the slider.
  static_cast<QAbstractSlider*>(win32::widgetOf(gui::windowHandle(kMain, kSlider)))
      ->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(eventLog().back(), "slider:");
}
