// Placing top-level windows before they first show, under window managers of a few lines of xcb
// that announce they tell a window's frame in advance: one that never answers, one that answers,
// and ones that are no longer there. Each test program runs on a private X server of its own.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMargins>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/qt_bridge.h"
#include "tests/support/child_process.h"
#include "tests/support/pump.h"
#include "tests/support/x_close.h"

extern "C" const char* __asan_default_options() {
  return "suppressions=" ASAN_SUPPRESSIONS;
}
// Caches that the system libraries under Qt keep until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

// Geometry in failure messages as numbers, not bytes (found by gtest in QRect's namespace).
void PrintTo(const QRect& r, std::ostream* out) {
  *out << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

using xclose::atom;

std::string gDisplay;  // ":N" of the private server

// What the fake manager leaves on the root window for clients to find.
enum class Check {
  Live,     // a check window that names itself: a running manager
  Stale,    // the check window is gone: a manager that has crashed
  NotSelf,  // the named window does not name itself
};

// A window manager that announces _NET_REQUEST_FRAME_EXTENTS, maps the windows that ask to be
// mapped and counts the frame requests it receives. It answers them only when given extents.
// Without `redirect` it only watches: clients map their windows themselves.
class FakeManager {
 public:
  FakeManager(bool redirect, Check check, std::optional<QMargins> answer)
      : c_(xcb_connect(gDisplay.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    request_ = atom(c_, "_NET_REQUEST_FRAME_EXTENTS");
    extents_ = atom(c_, "_NET_FRAME_EXTENTS");
    checkAtom_ = atom(c_, "_NET_SUPPORTING_WM_CHECK");
    const std::uint32_t mask =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | (redirect ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT : 0);
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask));
    selected_ = !error;
    std::free(error);
    const xcb_atom_t supported[] = {atom(c_, "_NET_SUPPORTED"), checkAtom_, request_, extents_};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom(c_, "_NET_SUPPORTED"), XCB_ATOM_ATOM,
                        32, 4, supported);
    announce(check, answer);
    thread_ = std::thread([this] { run(); });
  }

  ~FakeManager() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }

  bool ready() const { return !xcb_connection_has_error(c_) && selected_ && !announceFailed_; }

  // As a manager that restarts: a new check window, and a new way of answering. The X server
  // hands a gone client's ids out again, so the new check window may well have the old one's id:
  // `sameId` makes it so.
  void restart(std::optional<QMargins> answer, bool sameId) {
    xcb_destroy_window(c_, checkWindow_);
    announce(Check::Live, answer, sameId);
  }

  // Restarts (as restart()) right after receiving the next frame request, leaving it unanswered.
  void restartOnRequest(std::optional<QMargins> answer, bool sameId) {
    std::lock_guard<std::mutex> lock(mutex_);
    restartOnRequest_ = RestartOnRequest{answer, sameId};
  }

  xcb_window_t checkWindow() const { return checkWindow_; }
  // True once it has restarted on a request, within `ms` milliseconds.
  bool waitRestartedOnRequest(int ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return restartedCv_.wait_for(lock, std::chrono::milliseconds(ms),
                                 [this] { return restartedOnRequest_; });
  }

  int requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  bool mapped(const QWidget& w) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapped_.count(static_cast<xcb_window_t>(w.winId())) != 0;
  }

 private:
  void announce(Check check, std::optional<QMargins> answer, bool sameId = false) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer_ = answer;
    }
    // A client may use an id of its own again once the server has destroyed what it named.
    const xcb_window_t w = sameId ? checkWindow_.load() : xcb_generate_id(c_);
    checkWindow_ = w;
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_create_window_checked(c_, XCB_COPY_FROM_PARENT, w, root_, -1, -1,
                                                        1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                                        XCB_COPY_FROM_PARENT, 0, nullptr));
    if (error) announceFailed_ = true;
    std::free(error);
    if (check != Check::NotSelf)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, checkAtom_, XCB_ATOM_WINDOW, 32, 1, &w);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(c_, "_NET_WM_NAME"),
                        atom(c_, "UTF8_STRING"), 8, 4, "fake");
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, checkAtom_, XCB_ATOM_WINDOW, 32, 1, &w);
    if (check == Check::Stale) xcb_destroy_window(c_, w);
    // Done before any client looks.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  void run() {
    while (!stop_ && !xcb_connection_has_error(c_)) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        handle(e);
        std::free(e);
      }
      // A short timeout: replies read by the test's thread can leave events queued unseen by
      // poll.
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, 10);
    }
  }

  void handle(xcb_generic_event_t* e) {
    switch (e->response_type & 0x7f) {
      case XCB_MAP_REQUEST:
        xcb_map_window(c_, reinterpret_cast<xcb_map_request_event_t*>(e)->window);
        xcb_flush(c_);
        break;
      case XCB_MAP_NOTIFY: {
        std::lock_guard<std::mutex> lock(mutex_);
        mapped_.insert(reinterpret_cast<xcb_map_notify_event_t*>(e)->window);
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->type != request_) break;
        std::unique_lock<std::mutex> lock(mutex_);
        ++requests_;
        if (std::optional<RestartOnRequest> r = std::exchange(restartOnRequest_, std::nullopt)) {
          lock.unlock();
          restart(r->answer, r->sameId);
          lock.lock();
          restartedOnRequest_ = true;
          restartedCv_.notify_all();
          break;
        }
        if (!answer_) break;
        const std::uint32_t v[] = {std::uint32_t(answer_->left()), std::uint32_t(answer_->right()),
                                   std::uint32_t(answer_->top()), std::uint32_t(answer_->bottom())};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, m->window, extents_, XCB_ATOM_CARDINAL, 32,
                            4, v);
        xcb_flush(c_);
        break;
      }
    }
  }

  struct RestartOnRequest {
    std::optional<QMargins> answer;
    bool sameId;
  };

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  std::atomic<xcb_window_t> checkWindow_{0};
  xcb_atom_t request_ = 0, extents_ = 0, checkAtom_ = 0;
  bool selected_ = false;
  std::atomic<bool> announceFailed_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  int requests_ = 0;
  std::set<xcb_window_t> mapped_;
  std::optional<QMargins> answer_;
  std::optional<RestartOnRequest> restartOnRequest_;
  bool restartedOnRequest_ = false;
  mutable std::condition_variable restartedCv_;
};

// The private X server and the application on it, once for the whole program.
class PrivateDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    // -terminate: the server also ends when this program's connection goes, however it ends.
    server_ = testsupport::startChild(
        {"sh", "-c",
         "exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -terminate 2>/dev/null"});
    char line[32] = {};
    if (server_.pid < 0 || !std::fgets(line, sizeof line, server_.fromChild) || line[0] < '0' ||
        line[0] > '9')
      return;  // no Xvfb: the tests skip
    gDisplay = ":" + std::to_string(std::atoi(line));
    argv_ = {const_cast<char*>("test_platform_win32"),
             const_cast<char*>("-platform"),
             const_cast<char*>("xcb"),
             const_cast<char*>("-display"),
             gDisplay.data(),
             nullptr};
    app_ = new QApplication(argc_, argv_.data());
  }

  void TearDown() override {
    delete app_;
    app_ = nullptr;
    if (server_.pid > 0) {
      kill(server_.pid, SIGTERM);
      waitpid(server_.pid, nullptr, 0);
    }
  }

  static inline QApplication* app_ = nullptr;

 private:
  testsupport::Child server_;
  int argc_ = 5;
  std::vector<char*> argv_;
};

[[maybe_unused]] auto* const gPrivateDisplay =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

class FrameRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateDisplay::app_) GTEST_SKIP() << "no private X server (Xvfb)";
  }

  // Places the window as the runtime does before its first show, then shows it.
  static void open(QWidget& w, QPoint outerTopLeft) {
    win32::placeTopLevel(&w, outerTopLeft, QSize(200, 120));
    w.show();
  }

  static bool waitMapped(const FakeManager& m, const QWidget& w) {
    return testsupport::pumpEventsUntil([&] { return m.mapped(w); });
  }
};

// How a manager that never answered comes back.
struct RestartCase {
  const char* name;
  bool sameId;  // its new check window has the old one's id
};
void PrintTo(const RestartCase& c, std::ostream* out) {
  *out << c.name;
}

class FrameRequestToSilentManager : public FrameRequest,
                                    public ::testing::WithParamInterface<RestartCase> {};

TEST_P(FrameRequestToSilentManager, AskedOnceAndARestartedOneAgain) {
  FakeManager manager(true, Check::Live, std::nullopt);
  ASSERT_TRUE(manager.ready());
  const xcb_window_t check = manager.checkWindow();
  QWidget first, second;
  open(first, QPoint(40, 40));
  open(second, QPoint(300, 40));
  // The second window's request, had there been one, reached the manager before its map.
  ASSERT_TRUE(waitMapped(manager, second));
  EXPECT_EQ(manager.requests(), 1);

  // A restarted manager is a new one: asked again, and its answer places the next window. Under
  // the same id, the old check window's destroy notification is still unread at that point.
  manager.restart(QMargins(3, 20, 4, 5), GetParam().sameId);
  ASSERT_TRUE(manager.ready());
  ASSERT_EQ(manager.checkWindow() == check, GetParam().sameId);
  QWidget third;
  open(third, QPoint(600, 300));
  EXPECT_EQ(manager.requests(), 2);
  EXPECT_EQ(third.geometry(), QRect(603, 320, 200, 120));
  EXPECT_EQ(win32::outerRect(&third), QRect(600, 300, 207, 145));
  ASSERT_TRUE(waitMapped(manager, third));
}

INSTANTIATE_TEST_SUITE_P(Restarts, FrameRequestToSilentManager,
                         ::testing::Values(RestartCase{"NewCheckWindow", false},
                                           RestartCase{"SameCheckWindow", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The manager restarts under the same check window id while the program waits for its answer:
// the silence was the old manager's, and the next window asks the new one.
TEST_F(FrameRequest, ManagerRestartedDuringTheWaitIsAsked) {
  FakeManager manager(true, Check::Live, std::nullopt);
  ASSERT_TRUE(manager.ready());
  const xcb_window_t check = manager.checkWindow();
  manager.restartOnRequest(QMargins(3, 20, 4, 5), true);
  QWidget first, second;
  open(first, QPoint(40, 40));
  // Without serving the UI thread's events: the program may place its next window at once.
  ASSERT_TRUE(manager.waitRestartedOnRequest(testsupport::kMustComeMs));
  ASSERT_TRUE(manager.ready());
  ASSERT_EQ(manager.checkWindow(), check);
  open(second, QPoint(300, 40));
  EXPECT_EQ(manager.requests(), 2);
  EXPECT_EQ(second.geometry(), QRect(303, 60, 200, 120));
  ASSERT_TRUE(waitMapped(manager, second));
}

// The events the UI thread handles on the program's connection, as a filter installed last sees
// them: before the program's own filters.
class HandledEvents : public QAbstractNativeEventFilter {
 public:
  HandledEvents() { qApp->installNativeEventFilter(this); }
  ~HandledEvents() override { qApp->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7f) == XCB_DESTROY_NOTIFY)
      destroyed_.insert(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
    if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
        reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == mark_)
      marked_ = true;
    return false;
  }

  // Whether a destroy notification for the window has been handled.
  bool destroyed(xcb_window_t window) const { return destroyed_.count(window) != 0; }

  // Changes a root property no one else does and serves the UI thread's events until it has
  // handled that change. The server sends a client its events in order, so by then the program has
  // handled every event of what happened on the display before (a test's earlier manager's end,
  // too).
  bool catchUp() {
    static int marks = 0;
    xcb_connection_t* c = xcb_connect(gDisplay.c_str(), nullptr);
    const std::string name = "QUAVIMO_FRAME_TEST_MARK_" + std::to_string(++marks);
    mark_ = atom(c, name.c_str());
    marked_ = false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, mark_,
                                                         XCB_ATOM_STRING, 8, 1, "1"));
    const bool sent = !xcb_connection_has_error(c) && mark_ != XCB_ATOM_NONE && !error;
    std::free(error);
    xcb_disconnect(c);
    return sent && testsupport::pumpEventsUntil([this] { return marked_; }, 30000);
  }

 private:
  std::set<xcb_window_t> destroyed_;
  xcb_atom_t mark_ = XCB_ATOM_NONE;
  bool marked_ = false;
};

// A silent manager that restarts under the same check window id and is silent again: the new one
// is asked once, and the old check window's destroy notification, handled after that, is not
// taken for the end of the new one.
TEST_F(FrameRequest, SilentAgainAfterARestartUnderTheSameIdIsAskedOnce) {
  FakeManager manager(true, Check::Live, std::nullopt);
  ASSERT_TRUE(manager.ready());
  const xcb_window_t check = manager.checkWindow();
  HandledEvents handled;
  QWidget first, second, third;
  open(first, QPoint(40, 40));
  manager.restart(std::nullopt, true);
  ASSERT_TRUE(manager.ready());
  ASSERT_EQ(manager.checkWindow(), check);
  // Without serving the UI thread's events: the old check window's end is still unhandled.
  open(second, QPoint(300, 40));
  EXPECT_EQ(manager.requests(), 2);
  ASSERT_FALSE(handled.destroyed(check));
  ASSERT_TRUE(handled.catchUp());
  ASSERT_TRUE(handled.destroyed(check));
  open(third, QPoint(600, 300));
  // Its request, had there been one, reached the manager before its map.
  ASSERT_TRUE(waitMapped(manager, third));
  EXPECT_EQ(manager.requests(), 2);
}

struct GoneCase {
  const char* name;
  Check check;
};
void PrintTo(const GoneCase& c, std::ostream* out) {
  *out << c.name;
}

class NoLiveManager : public FrameRequest, public ::testing::WithParamInterface<GoneCase> {};

// A check property that names no live manager: nobody is asked, nobody is waited for.
TEST_P(NoLiveManager, NoFrameRequest) {
  FakeManager watcher(false, GetParam().check, QMargins(1, 1, 20, 5));
  ASSERT_TRUE(watcher.ready());
  QWidget w;
  open(w, QPoint(100, 100));
  ASSERT_TRUE(waitMapped(watcher, w));
  EXPECT_EQ(watcher.requests(), 0);
  EXPECT_EQ(w.geometry().topLeft(), QPoint(100, 100));
}

INSTANTIATE_TEST_SUITE_P(Checks, NoLiveManager,
                         ::testing::Values(GoneCase{"CheckWindowGone", Check::Stale},
                                           GoneCase{"CheckWindowNotNamingItself", Check::NotSelf}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
