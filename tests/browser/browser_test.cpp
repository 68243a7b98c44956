#include <gmock/gmock.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <chrono>
#include <cstring>

#include "platform/htmlview/download.h"
#include "platform/winhttp/settings.h"
#include "tests/browser/browser_fixture.h"
#include "web/redirect.h"

namespace browsertest {
namespace {

using gui::lib::PropertyValue;

// Runtime property numbers.
constexpr int kBorderStyle = 8, kSilent = 9, kOffline = 10, kDropTarget = 11,
              kRegisterAsBrowser = 12, kHiddenFlag = 16, kReadyState = 23, kLocationURL = 25,
              kDocumentType = 27, kEditMode = 28, kFontName = 29, kFontSize = 30, kForeColor = 31,
              kBold = 33, kItalic = 34, kCanPaste = 40, kCanUndo = 44;

std::vector<std::uint8_t> block(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return out;
}

// ---- stored settings --------------------------------------------------------------------------

struct BlockCase {
  const char* name;
  std::vector<std::uint8_t> data;
  int result;
  BrowserPropertyData expected;  // fields compared when the load succeeds
};

BrowserPropertyData fields(int border, int silent, int offline, int drop, int browser) {
  BrowserPropertyData d;
  d.borderStyle = border;
  d.silent = silent;
  d.offline = offline;
  d.registerAsDropTarget = drop;
  d.registerAsBrowser = browser;
  return d;
}

class SettingsBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(SettingsBlock, Loads) {
  const BlockCase& c = GetParam();
  BrowserPropertyData data;
  ASSERT_EQ(LoadPropertyBlob(data, c.data.empty() ? nullptr : c.data.data(),
                             static_cast<std::int32_t>(c.data.size())),
            c.result);
  if (c.result != 1) return;
  EXPECT_EQ(data.borderStyle, c.expected.borderStyle);
  EXPECT_EQ(data.silent, c.expected.silent);
  EXPECT_EQ(data.offline, c.expected.offline);
  EXPECT_EQ(data.registerAsDropTarget, c.expected.registerAsDropTarget);
  EXPECT_EQ(data.registerAsBrowser, c.expected.registerAsBrowser);
}

std::vector<std::uint8_t> thirtyBytes() {
  auto b = block({1, 5, 1, 1, 1, 1});
  b.insert(b.end(), {9, 9, 9, 9, 9, 9});
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBlock,
    ::testing::Values(BlockCase{"none", {}, 1, fields(0, 0, 0, 1, 0)},
                      BlockCase{"example", block({1, 3, 1, 0, 0, 1}), 1, fields(3, 1, 0, 0, 1)},
                      BlockCase{"version0", block({0, 2, 0, 1, 1, 0}), 1, fields(2, 0, 1, 1, 0)},
                      BlockCase{"version2", block({2, 3, 1, 0, 0, 1}), 0, {}},
                      BlockCase{"versionHighBit", block({0x80000000u, 0, 0, 0, 0, 0}), 0, {}},
                      BlockCase{"short23",
                                [] {
                                  auto b = block({1, 3, 1, 0, 0, 1});
                                  b.pop_back();
                                  return b;
                                }(),
                                0,
                                {}},
                      BlockCase{"long30", thirtyBytes(), 1, fields(5, 1, 1, 1, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserSettings, SaveWritesTwentyFourBytesInAMovableBlock) {
  BrowserPropertyData data = fields(4, 1, 0, 1, 7);
  HGLOBAL saved = SavePropertyBlob(data);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(GlobalSize(saved), 24u);
  std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(GlobalLock(saved)),
                                  static_cast<std::uint8_t*>(GlobalLock(saved)) + 24);
  GlobalUnlock(saved);
  GlobalFree(saved);
  EXPECT_EQ(bytes, block({1, 4, 1, 0, 1, 7}));
}

TEST(BrowserLibrary, OnlyMessageOneStoresTheCallback) {
  EXPECT_EQ(OnRuntimeMessage(2, 0, 0), -1);
  EXPECT_EQ(OnRuntimeMessage(0, 0, 0), -1);
  EXPECT_EQ(GetBrowserInterface(3), nullptr);
  EXPECT_EQ(GetBrowserInterface(7), nullptr);
  EXPECT_NE(GetBrowserInterface(1), nullptr);
}

// ---- the component in a window ----------------------------------------------------------------

TEST_F(BrowserTest, LoadsWithDefaultSettingsWithoutStartingTheEngine) {
  EXPECT_FALSE(view->IsEngineStarted());
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kSilent), gui::Value(false));
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kOffline), gui::Value(false));
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kDropTarget), gui::Value(true));
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kRegisterAsBrowser), gui::Value(false));
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kHiddenFlag), gui::Value(false));
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kReadyState), gui::Value(0));
  // No document yet: the editing properties give their defaults.
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kCanPaste), gui::Value(false));
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kFontName), gui::Value(Text()));
  gui::setProperty(kWindow, kBrowser, kEditMode, true);
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kEditMode), gui::Value(false));
  EXPECT_TRUE(view->m_bEditMode);
  // The download button before any video: an empty address does nothing.
  navigate("");
  pumpUntil([] { return false; }, 100);
  EXPECT_FALSE(view->IsEngineStarted());
  EXPECT_TRUE(fired().empty());
  EXPECT_FALSE(view->IsEngineStarted());
}

TEST_F(BrowserTest, SilentKeepsTheWrittenValueUntilRead) {
  PropertyValue v;
  v.raw = 0;
  v.intValue = 2;
  const char* tip = "x";
  EXPECT_EQ(SetBrowserProperty(view, 1, &v, &tip), 0);
  EXPECT_EQ(tip, nullptr);
  EXPECT_EQ(view->m_propData.silent, 2);
  EXPECT_TRUE(view->GetSilent());
  v.raw = 0;
  EXPECT_EQ(GetBrowserProperty(view, 1, &v), 1);
  EXPECT_EQ(v.boolValue, 1);
  EXPECT_EQ(view->m_propData.silent, 1);
  // Read-only properties and unknown indexes change nothing; reads above 36 fail.
  v.intValue = 1;
  EXPECT_EQ(SetBrowserProperty(view, 13, &v, nullptr), 0);
  EXPECT_EQ(GetBrowserProperty(view, 37, &v), 0);
  EXPECT_EQ(GetBrowserProperty(nullptr, 1, &v), 0);
  EXPECT_EQ(IsBrowserPropertyUsable(nullptr, 1), 0);
}

TEST_F(BrowserTest, BorderStylesSetOneEdgeAtATime) {
  const DWORD kEdges = WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME | WS_EX_STATICEDGE;
  struct Case {
    int style;
    DWORD ex;
    DWORD border;
  } cases[] = {{1, WS_EX_CLIENTEDGE, 0},
               {2, WS_EX_DLGMODALFRAME, 0},
               {3, WS_EX_STATICEDGE, 0},
               {4, WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME, 0},
               {5, 0, WS_BORDER},
               {7, 0, 0},
               {0, 0, 0},
               {9, 0, 0}};
  for (const Case& c : cases) {
    // From a state with every edge on, so a missing removal shows.
    view->ModifyStyleEx(0, kEdges);
    view->ModifyStyle(0, WS_BORDER);
    gui::setProperty(kWindow, kBrowser, kBorderStyle, c.style);
    EXPECT_EQ(view->GetExStyle() & kEdges, c.ex) << c.style;
    EXPECT_EQ(view->GetStyle() & WS_BORDER, c.border) << c.style;
    EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kBorderStyle), gui::Value(c.style));
  }
}

TEST_F(BrowserTest, SavedSettingsCarryTheWrittenValues) {
  gui::setProperty(kWindow, kBrowser, kBorderStyle, 3);
  gui::setProperty(kWindow, kBrowser, kOffline, true);
  Bytes saved = gui::lib::unitSettingsBlock(kWindow, kBrowser);
  auto expected = block({1, 3, 0, 1, 1, 0});
  EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), expected);
}

TEST_F(BrowserTest, CreationRefusesBadBlocksAndAppliesGoodOnes) {
  HWND parent = gui::windowHandle(kWindow, kWindowUnit);
  auto create = [&](const std::vector<std::uint8_t>& b, int unit) {
    return static_cast<CViewHtml*>(CreateBrowserUnit(b.data(), static_cast<std::int32_t>(b.size()),
                                                     WS_CHILD | WS_VISIBLE, parent, 77, nullptr, 0,
                                                     0, 50, 40, kWindow, unit, nullptr, 0));
  };
  EXPECT_EQ(create(block({2, 0, 0, 1, 0, 0}), 901), nullptr);
  auto shortBlock = block({1, 0, 0, 1, 0, 0});
  shortBlock.pop_back();
  EXPECT_EQ(create(shortBlock, 902), nullptr);
  CViewHtml* made = create(block({1, 3, 1, 0, 0, 1}), 903);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetExStyle() & WS_EX_STATICEDGE, WS_EX_STATICEDGE);
  EXPECT_TRUE(made->GetSilent());
  EXPECT_FALSE(made->GetOffline());
  EXPECT_FALSE(made->GetRegisterAsDropTarget());
  EXPECT_TRUE(made->GetRegisterAsBrowser());
  EXPECT_EQ(GetDlgItem(parent, 77), made->m_hWnd);
  EXPECT_EQ(SendMessageA(made->m_hWnd, WM_GETOBJECTPOINTER, 0, 0), reinterpret_cast<LRESULT>(made));
  DestroyWindow(made->m_hWnd);
  ASSERT_EQ(goneNotices().size(), 1u);
  EXPECT_EQ(goneNotices()[0], (std::pair<std::intptr_t, std::intptr_t>(kWindow, 903)));
}

TEST_F(BrowserTest, DestroyingTheHoldingWindowSendsUnitGone) {
  gui::destroyWindow(kWindow, kWindowUnit);
  ASSERT_TRUE(pumpUntil([] { return !goneNotices().empty(); }));
  EXPECT_EQ(goneNotices()[0], (std::pair<std::intptr_t, std::intptr_t>(kWindow, kBrowser)));
}

// ---- navigation and events --------------------------------------------------------------------

TEST_F(BrowserTest, CancelledNavigationNeverReachesTheServer) {
  onEvent([](int index, gui::Event& e) {
    if (index != 0) return;
    std::string url = *reinterpret_cast<const char* const*>(e.args[0]);
    if (url.find("cancel") != std::string::npos)
      *reinterpret_cast<VARIANT_BOOL*>(e.args[6]) = VARIANT_TRUE;
  });
  navigate(PageServer::url("plain.html?cancel=1"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(0, "cancel") != nullptr; }));
  navigate(PageServer::url("plain.html?kept=1"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(6, "kept") != nullptr; }));

  for (const std::string& r : PageServer::requests())
    EXPECT_EQ(r.find("cancel"), std::string::npos);
  EXPECT_NE(std::find(PageServer::requests().begin(), PageServer::requests().end(),
                      std::string("/plain.html?kept=1")),
            PageServer::requests().end());

  const Fired* before = findEvent(0, "kept");
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->argCount, 7);
  EXPECT_EQ(before->byRef, 0b100101u);  // address, frame and headers by reference
  EXPECT_EQ(before->args[1], 0);        // flags
  EXPECT_EQ(before->args[3], 0);        // no posted data
  EXPECT_EQ(before->args[4], 0);
  EXPECT_EQ(countEvents(6), 1);  // the cancelled one completes nothing
  EXPECT_NE(findEvent(3), nullptr);
  EXPECT_NE(findEvent(8, "plain page"), nullptr);

  Text location = gui::getProperty(kWindow, kBrowser, kLocationURL).toText();
  EXPECT_EQ(location, PageServer::url("plain.html?kept=1"));
  EXPECT_EQ(std::string(view->m_strLocationURL), location);
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kReadyState), gui::Value(4));
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kDocumentType), gui::Value("HTML Document"));
}

TEST_F(BrowserTest, DocumentEventsComeOnlyFromTheFirstConnectedDocument) {
  onEvent([](int index, gui::Event& e) {
    if (index == 17) e.setReturn(0);  // refuse the page's context menu
  });
  navigate(PageServer::url("events.html?first"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(8, "menu refused") != nullptr; }));
  const Fired* click = findEvent(16);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->argCount, 1);
  EXPECT_EQ(click->byRef, 1u);
  EXPECT_GE(countEvents(17), 1);
  EXPECT_TRUE(view->m_bDocEventsAdvised);

  fired().clear();
  navigate(PageServer::url("events.html?second"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(8, "menu allowed") != nullptr; }));
  EXPECT_NE(findEvent(8, "clicked"), nullptr);
  EXPECT_EQ(countEvents(16), 0);
  EXPECT_EQ(countEvents(17), 0);
}

TEST_F(BrowserTest, PageWindowCallsRaiseTheWindowEvents) {
  std::vector<VARIANT_BOOL> flagsSeen;
  onEvent([&](int index, gui::Event& e) {
    if (index != 15) return;
    auto* cancel = reinterpret_cast<VARIANT_BOOL*>(e.args[1]);
    flagsSeen.push_back(*cancel);
    *cancel = VARIANT_TRUE;
  });
  navigate(PageServer::url("window.html"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(8, "still open") != nullptr; }));
  ASSERT_NE(findEvent(11), nullptr);
  EXPECT_EQ(findEvent(11)->args[0], 11);
  EXPECT_EQ(findEvent(10)->args[0], 22);
  EXPECT_EQ(findEvent(13)->args[0], 333);
  EXPECT_EQ(findEvent(12)->args[0], 444);
  const Fired* closing = findEvent(15);
  ASSERT_NE(closing, nullptr);
  EXPECT_EQ(closing->args[0], 0);
  EXPECT_EQ(closing->byRef, 0u);
  ASSERT_EQ(flagsSeen.size(), 1u);
  EXPECT_EQ(flagsSeen[0], 0);

  // A flag the browser has already set reaches the handler as -1.
  VARIANT_BOOL flag = 1;
  view->OnWindowClosing(VARIANT_FALSE, &flag);
  ASSERT_EQ(flagsSeen.size(), 2u);
  EXPECT_EQ(flagsSeen[1], -1);
}

TEST_F(BrowserTest, EditingQueriesAnswerFromTheDocument) {
  navigate(PageServer::url("edit.html"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(6, "edit.html") != nullptr; }));
  auto get = [](int property) { return gui::getProperty(kWindow, kBrowser, property); };
  EXPECT_EQ(get(kEditMode), gui::Value(false));
  gui::setProperty(kWindow, kBrowser, kEditMode, true);
  EXPECT_EQ(get(kEditMode), gui::Value(true));

  EXPECT_EQ(get(kBold), gui::Value(true));  // the page selected its bold word
  EXPECT_EQ(get(kItalic), gui::Value(false));
  EXPECT_EQ(get(kFontName), gui::Value("Courier"));
  EXPECT_EQ(get(kCanUndo), gui::Value(false));

  gui::setProperty(kWindow, kBrowser, kForeColor, 0x0000FF);  // red, as 0x00BBGGRR
  EXPECT_EQ(get(kForeColor), gui::Value(0x0000FF));
  EXPECT_EQ(get(kCanUndo), gui::Value(true));
  gui::setProperty(kWindow, kBrowser, kFontSize, 5);
  EXPECT_EQ(get(kFontSize), gui::Value(5));

  gui::setProperty(kWindow, kBrowser, kEditMode, false);
  EXPECT_EQ(get(kEditMode), gui::Value(false));
}

TEST_F(BrowserTest, WindowDestroyedDuringAQueryGoesAfterTheQuery) {
  navigate(PageServer::url("edit.html?destroyed"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(6, "destroyed") != nullptr; }));
  // Posted: the query's wait for the page runs it.
  gui::destroyWindow(kWindow, kWindowUnit);
  EXPECT_EQ(gui::getProperty(kWindow, kBrowser, kFontName), gui::Value("Courier"));
  EXPECT_TRUE(gui::isWindowLoaded(kWindow, kWindowUnit));
  ASSERT_TRUE(pumpUntil([] { return !goneNotices().empty(); }));
  EXPECT_FALSE(gui::isWindowLoaded(kWindow, kWindowUnit));
}

// ---- downloads --------------------------------------------------------------------------------

QByteArray videoBytes() {
  QByteArray video;
  for (int i = 0; i < 300000; ++i) video.append(static_cast<char>((i * 31 + i / 7) & 0xFF));
  return video;
}

// The bytes every download case serves, as "clip.bin" of the page server.
const QByteArray& servedVideo() {
  static const QByteArray video = [] {
    QByteArray v = videoBytes();
    QFile out(QString::fromStdString(PageServer::root() + "/clip.bin"));
    if (out.open(QIODevice::WriteOnly)) out.write(v);
    return v;
  }();
  return video;
}

std::string encoded(const std::string& s) {
  return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString();
}

// The names in the download folder.
std::vector<std::string> savedNames() {
  QDir dir(QString::fromStdString(net::settings().downloadDir));
  std::vector<std::string> names;
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
    names.push_back(name.toStdString());
  return names;
}

// The bytes saved under `name` in the download folder ("<none>" when there is no such file).
QByteArray savedBytes(const std::string& name) {
  QFile saved(QString::fromStdString(net::settings().downloadDir + "/" + name));
  return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray("<none>");
}

void emptyDownloadFolder() {
  for (const std::string& name : savedNames())
    QFile::remove(QString::fromStdString(net::settings().downloadDir + "/" + name));
}

// DownloadBegin comes before any ProgressChange, and DownloadComplete after the last of them
// (each DownloadBegin starts a new round).
void expectDownloadEventOrder() {
  bool begun = false, complete = false;
  for (const Fired& f : fired()) {
    if (f.index == 3) {
      begun = true;
      complete = false;
    }
    if (f.index == 4) {
      EXPECT_TRUE(begun) << "ProgressChange before DownloadBegin";
      EXPECT_FALSE(complete) << "ProgressChange after DownloadComplete";
    }
    if (f.index == 5) {
      EXPECT_TRUE(begun) << "DownloadComplete before DownloadBegin";
      complete = true;
    }
  }
}

struct AnswerCase {
  const char* name;
  std::string path;          // on the page server
  std::string savedAs;       // empty: a page, shown and not saved
  std::string headers = {};  // the caller's extra request headers
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadAnswer : public BrowserTest, public ::testing::WithParamInterface<AnswerCase> {
 protected:
  void TearDown() override {
    BrowserTest::TearDown();
    emptyDownloadFolder();
  }
};

TEST_P(DownloadAnswer, TheServersAnswerDecides) {
  const AnswerCase& c = GetParam();
  servedVideo();
  emptyDownloadFolder();
  navigate(PageServer::url(c.path), c.headers);
  if (c.savedAs.empty()) {
    // The page asked for is the one shown.
    std::string asked = PageServer::url(c.path);
    ASSERT_TRUE(pumpUntil([&] { return findEvent(6, asked) != nullptr; }));
    EXPECT_TRUE(pumpUntil([this] { return !view->GetBusy(); }));
    EXPECT_TRUE(savedNames().empty());
    expectDownloadEventOrder();
    return;
  }
  // A refused download is shown as the server's page: no use waiting for the file then.
  ASSERT_TRUE(pumpUntil([] { return findEvent(5) != nullptr || findEvent(6) != nullptr; }));
  EXPECT_NE(findEvent(3), nullptr);
  EXPECT_EQ(countEvents(6), 0);  // nothing is shown
  expectDownloadEventOrder();
  ASSERT_EQ(savedNames(), std::vector<std::string>{c.savedAs});
  EXPECT_EQ(savedBytes(c.savedAs), servedVideo());
}

// The page server refuses a request without this header line (Name:value; Name: for none).
std::string expectLine(const std::string& nameAndValue) {
  return "line=" + encoded(nameAndValue) + "&";
}

// A file asked for with the caller's Cookie line `cookies`, which the server must get as it is.
AnswerCase cookieLineCase(const char* name, const std::string& cookies) {
  return {name, "cookie.mp4?file=clip.bin&type=video/mp4&" + expectLine("Cookie:" + cookies),
          "cookie.mp4", "Cookie: " + cookies};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadAnswer,
    ::testing::Values(
        AnswerCase{"Extensionless", "stream?mime_type=video_mp4&file=clip.bin&type=video/mp4",
                   "stream.mp4"},
        AnswerCase{"VideoIdOnly", "play/?video_id=7001&file=clip.bin&type=video/mp4", "7001.mp4"},
        AnswerCase{"RedirectToExtensionless",
                   "redirect?to=" + encoded("/play/?video_id=7002&file=clip.bin&type=video/mp4"),
                   "7002.mp4"},
        AnswerCase{"AudioType", "music?file=clip.bin&type=audio/mp4", "music.m4a"},
        AnswerCase{"Attachment",
                   "get?file=clip.bin&type=text/plain&disposition=" +
                       encoded("attachment; filename*=UTF-8''%E8%A7%86%E9%A2%91%201.mp4"),
                   "视频 1.mp4"},
        // Asked as the engine asks: with its User-Agent, and the cookies its redirects set.
        AnswerCase{"RefusedWithoutUserAgent", "agent.mp4?file=clip.bin&type=video/mp4&need=agent",
                   "agent.mp4"},
        AnswerCase{"RefusedWithoutTheRedirectsCookie",
                   "redirect?cookie=" + encoded("pass=1; Path=/") +
                       "&to=" + encoded("/jar.mp4?file=clip.bin&type=video/mp4&need=cookie"),
                   "jar.mp4"},
        // A caller's cookie travels in the same one line as the redirect's (a server may read
        // either of two lines), and never to another host.
        AnswerCase{"CallersCookieJoinsTheRedirectsInOneLine",
                   "redirect?cookie=" + encoded("pass=1; Path=/") + "&to=" +
                       encoded("/both.mp4?file=clip.bin&type=video/mp4&cookies=" +
                               encoded("pass=1;mine=1")),
                   "both.mp4", "cookie: mine=1"},
        AnswerCase{"CallersCookieStaysOnItsHost",
                   "redirect?host=localhost&to=" +
                       encoded("/elsewhere.mp4?file=clip.bin&type=video/mp4&cookies="),
                   "elsewhere.mp4", "Cookie: mine=1"},
        // ... and comes back to it, with the caller's credentials, after another host's redirect
        // had neither.
        AnswerCase{"CallersCookieAndAuthorizationComeBackToTheirHost",
                   "redirect?host=localhost&to=" +
                       encoded("/redirect?" + expectLine("Cookie:") + expectLine("Authorization:") +
                               "host=127.0.0.1&to=" +
                               encoded("/back.mp4?file=clip.bin&type=video/mp4&" +
                                       expectLine("Cookie:mine=1") +
                                       expectLine("Authorization:Basic eDp5"))),
                   "back.mp4", "Cookie: mine=1\r\nAuthorization: Basic eDp5"},
        // The caller's Cookie line reaches the server as given, whatever a cookie jar would make
        // of it, after the cookies of the redirects.
        cookieLineCase("CookieWithHostPrefix", "__Host-sid=1"),
        cookieLineCase("CookieWithSecurePrefix", "__Secure-x=1"),
        cookieLineCase("LongCookie", "big=" + std::string(9000, 'x')),
        cookieLineCase("CookieWithoutValue", "flag"), cookieLineCase("CookieNameTwice", "a=1; a=2"),
        cookieLineCase("UnsortedCookies", "a=1; c=2"),
        AnswerCase{"CookieLinesJoinInTheirOrder",
                   "lines.mp4?file=clip.bin&type=video/mp4&" + expectLine("Cookie:c=2; a=1"),
                   "lines.mp4", "Cookie: c=2 \r\nCookie: a=1"},
        AnswerCase{"CallersCookieLineFollowsTheRedirectsCookie",
                   "redirect?cookie=" + encoded("pass=1; Path=/") + "&to=" +
                       encoded("/after.mp4?file=clip.bin&type=video/mp4&" +
                               expectLine("Cookie:pass=1; c=2; a=1")),
                   "after.mp4", "Cookie: c=2; a=1"},
        // A full Location with raw spaces is followed as curl's own following takes it, the
        // spaces encoded; the name comes from that last address.
        AnswerCase{"FullLocationWithASpaceInThePath",
                   "redirect?host=127.0.0.1&to=" + encoded("/a b.mp4?file=clip.bin&type=video/mp4"),
                   "a b.mp4"},
        AnswerCase{"FullLocationWithASpaceInTheQuery",
                   "redirect?host=127.0.0.1&to=" +
                       encoded("/dl?name=my clip&file=clip.bin&type=video/mp4"),
                   "dl.mp4"},
        // A redirect's own body is never waited for: these keep their connection open for an
        // hour. An interim answer before one is not taken for it, whatever it names.
        AnswerCase{"RedirectKeepingItsConnectionOpen",
                   "redirect?hold=3600&to=" + encoded("/held.mp4?file=clip.bin&type=video/mp4"),
                   "held.mp4"},
        AnswerCase{"InterimAnswerBeforeARedirectKeepingItsConnectionOpen",
                   "redirect?hold=3600&hint=" + encoded("/hint.mp4?file=clip.bin&type=video/mp4") +
                       "&to=" + encoded("/hinted.mp4?file=clip.bin&type=video/mp4"),
                   "hinted.mp4"},
        // An error answer is the server's page, whatever its type.
        AnswerCase{"NotFoundAsVideo", "missing.mp4?file=clip.bin&type=video/mp4&status=404", ""},
        AnswerCase{"PageWithoutExtension", "page?file=plain.html&type=text/html", ""},
        AnswerCase{"PageNamedLikeAVideo", "fake.mp4?file=plain.html&type=" + encoded("text/html"),
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The download button saves the Location of the video address's redirect: a path the server
// sent as raw UTF-8 is asked for as those bytes, percent-encoded, and saved under its name.
TEST_F(BrowserTest, DownloadsTheRedirectTargetTheServerNamed) {
  const QByteArray& video = servedVideo();
  emptyDownloadFolder();
  const std::string target = "media/\xE8\xA7\x86\xE9\xA2\x91\xE4\xB8\x80.mp4?file=clip.bin";
  navigate(
      resolveRedirectLocation(PageServer::url("redirect?to=" + encoded(PageServer::url(target)))));
  ASSERT_TRUE(pumpUntil([] { return findEvent(5) != nullptr; }));
  EXPECT_THAT(PageServer::requests(),
              testing::Contains("/media/%E8%A7%86%E9%A2%91%E4%B8%80.mp4?file=clip.bin"));
  ASSERT_EQ(savedNames(), std::vector<std::string>{"\xE8\xA7\x86\xE9\xA2\x91\xE4\xB8\x80.mp4"});
  QFile saved(QString::fromStdString(net::settings().downloadDir + "/" + savedNames()[0]));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), video);
  emptyDownloadFolder();
}

TEST_F(BrowserTest, SameNameNeverReplacesAnEarlierDownload) {
  const QByteArray& video = servedVideo();
  emptyDownloadFolder();
  for (const char* name : {"clip.mp4", "clip (1).mp4"}) {
    fired().clear();
    navigate(PageServer::url("clip.mp4?file=clip.bin&type=video/mp4"));
    ASSERT_TRUE(pumpUntil([] { return findEvent(5) != nullptr; })) << name;
    EXPECT_EQ(savedBytes(name), video) << name;
  }
  emptyDownloadFolder();
}

// A slow server: the file appears under its name only once whole.
TEST_F(BrowserTest, DownloadsKeepAPartFileUntilComplete) {
  const QByteArray& video = servedVideo();
  emptyDownloadFolder();
  // Watched all along: a part file shows, and nothing cut ever carries another name.
  bool sawPart = false, sawCut = false;
  navigate(PageServer::url("slow.mp4?file=clip.bin&type=video/mp4&chunk=8192&pause=0.1"));
  ASSERT_TRUE(pumpUntil([&] {
    for (const std::string& name : savedNames()) {
      QFileInfo file(QString::fromStdString(net::settings().downloadDir + "/" + name));
      if (file.fileName().endsWith(QLatin1String(".part")))
        sawPart = true;
      else if (file.exists() && file.size() != video.size())
        sawCut = true;
    }
    return findEvent(5) != nullptr;
  }));
  EXPECT_TRUE(sawPart);
  EXPECT_FALSE(sawCut);
  ASSERT_EQ(savedNames(), std::vector<std::string>{"slow.mp4"});
  EXPECT_EQ(savedBytes("slow.mp4"), video);
  emptyDownloadFolder();
}

// The download would last an hour (100 bytes every 1.2 s), so only a cancel that cuts it short
// ends it within the bound.
TEST_F(BrowserTest, TheProgramsEndCancelsRunningDownloads) {
  servedVideo();
  emptyDownloadFolder();
  navigate(PageServer::url("slower.mp4?file=clip.bin&type=video/mp4&chunk=100&pause=1.2"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(4) != nullptr; }));
  ASSERT_EQ(savedNames().size(), 1u);  // its part file
  EXPECT_TRUE(
      htmlview::cancelDownloadsAndWait(std::chrono::milliseconds(testsupport::kMustComeMs)));
  EXPECT_EQ(htmlview::runningDownloads(), 0);
  EXPECT_TRUE(savedNames().empty()) << testing::PrintToString(savedNames());
}

// An attachment the engine meets itself (in a frame, never asked about first) is saved too.
TEST_F(BrowserTest, AttachmentInAFrameIsSavedByTheEngine) {
  const QByteArray& video = servedVideo();
  emptyDownloadFolder();
  navigate(PageServer::url("framed.html"));
  ASSERT_TRUE(pumpUntil([] { return savedNames() == std::vector<std::string>{"framed.bin"}; }));
  EXPECT_EQ(savedBytes("framed.bin"), video);
  EXPECT_TRUE(pumpUntil([this] { return !view->GetBusy(); }));
  emptyDownloadFolder();
}

// A video only the engine may have (its cookie came with an earlier page): the engine saves it.
TEST_F(BrowserTest, MediaPageIsSavedWithTheEnginesCookies) {
  const QByteArray& video = servedVideo();
  emptyDownloadFolder();
  navigate(
      PageServer::url("login?file=plain.html&type=text/html&cookie=" + encoded("pass=1; Path=/")));
  ASSERT_TRUE(pumpUntil([] { return findEvent(6, "login") != nullptr; }));
  navigate(PageServer::url("member.mp4?file=clip.bin&type=video/mp4&need=cookie"));
  ASSERT_TRUE(pumpUntil([] { return savedNames() == std::vector<std::string>{"member.mp4"}; }));
  EXPECT_EQ(savedBytes("member.mp4"), video);
  EXPECT_TRUE(pumpUntil([this] { return !view->GetBusy(); }));
  emptyDownloadFolder();
}

// The page server's address of clip.bin as an attachment named `name`.
std::string attachment(const std::string& name) {
  return "/get?file=clip.bin&disposition=" + encoded("attachment; filename=" + name);
}

// Writes a page `name`.html holding `address` in a frame (the engine meets what the frame loads
// on its own); its name on the page server.
std::string framePage(const std::string& name, const std::string& address) {
  QFile page(QString::fromStdString(PageServer::root() + "/" + name + ".html"));
  EXPECT_TRUE(page.open(QIODevice::WriteOnly));
  page.write(QStringLiteral("<!DOCTYPE html><html><body><iframe src=\"%1\"></iframe></body></html>")
                 .arg(QString::fromStdString(address).toHtmlEscaped())
                 .toUtf8());
  return name + ".html";
}

// The view's end during a download the engine saves: nothing of it stays.
TEST_F(BrowserTest, TheViewsEndRemovesTheEnginesUnfinishedDownload) {
  servedVideo();
  emptyDownloadFolder();
  navigate(PageServer::url(framePage(
      "ended", attachment("ended.bin") + "&type=application/octet-stream&chunk=2048&pause=0.2")));
  ASSERT_TRUE(pumpUntil([] {
    for (const std::string& name : savedNames()) {
      QFileInfo file(QString::fromStdString(net::settings().downloadDir + "/" + name));
      if (file.size() > 0) return true;
    }
    return false;
  })) << "no bytes arrived";
  gui::destroyWindow(kWindow, kWindowUnit);
  ASSERT_TRUE(pumpUntil([] { return !goneNotices().empty(); }));
  EXPECT_TRUE(pumpUntil([] { return savedNames().empty(); }))
      << testing::PrintToString(savedNames());
  emptyDownloadFolder();
}

// A transfer the engine meets in a frame is cut short (the server closes it after 30,000 of its
// 300,000 bytes); the engine starts it again under the same download, with a Range request when
// the server gave a validator. However often that happens, the view sees one download: one begin,
// one complete, busy no more, and the file whole or nothing at all left behind.
struct CutCase {
  const char* name;
  const char* served;  // what the page server does to the file's transfers
  bool whole;          // else every attempt is cut, and the engine gives up
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class CutDownload : public BrowserTest, public ::testing::WithParamInterface<CutCase> {
 protected:
  void TearDown() override {
    BrowserTest::TearDown();
    emptyDownloadFolder();
  }
};

TEST_P(CutDownload, EndsOnceWhateverTheEngineRetries) {
  const CutCase& c = GetParam();
  const QByteArray& video = servedVideo();
  emptyDownloadFolder();
  const std::string name = std::string("cut-") + c.name + ".bin";
  navigate(PageServer::url(
      framePage(name, attachment(name) + "&type=application/octet-stream&cut=30000&" + c.served)));
  // The page's own begin and complete, and the file's.
  bool ended = pumpUntil([this] { return countEvents(5) >= 2 && !view->GetBusy(); });
  EXPECT_TRUE(ended) << "busy: " << view->GetBusy() << ", completes: " << countEvents(5);
  EXPECT_EQ(countEvents(3), 2);
  EXPECT_EQ(countEvents(5), 2);
  if (c.whole) {
    ASSERT_EQ(savedNames(), std::vector<std::string>{name});
    EXPECT_EQ(savedBytes(name), video);
  } else {
    // No part file either, nor the bytes the engine kept for a resume.
    EXPECT_TRUE(pumpUntil([] { return savedNames().empty(); }))
        << testing::PrintToString(savedNames());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CutDownload,
                         ::testing::Values(CutCase{"RetryServedWhole", "cuts=1", true},
                                           CutCase{"ResumedFromTheCut", "cuts=1&etag=v1", true},
                                           CutCase{"EveryAttemptCut", "", false},
                                           CutCase{"EveryResumeCut", "etag=v1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserTest, DownloadBeginComesBeforeTheProgressOfAPage) {
  navigate(PageServer::url("plain.html"));
  ASSERT_TRUE(pumpUntil([] { return findEvent(6) != nullptr; }));
  ASSERT_NE(findEvent(4), nullptr);
  expectDownloadEventOrder();
}

}  // namespace
}  // namespace browsertest
