// The end-to-end test's close helper: each close request it sends must reach the window, also
// when the X server is busy at the moment the helper ends. A server that sees a client's hang-up
// before reading its requests drops them, so the helper has to wait for its request's turn.

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/must_come.h"
#include "tests/support/x_close.h"

namespace {

// Keeps the X server busy with large fills, from a connection of its own, until destroyed.
class ServerLoad {
 public:
  ServerLoad() : thread_([this] { run(); }) {}
  ~ServerLoad() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, 2000, 2000);
    xcb_gcontext_t gc = xcb_generate_id(c);
    std::uint32_t color = 0;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &color);
    const xcb_rectangle_t all{0, 0, 2000, 2000};
    for (int i = 0; !stop_; ++i) {
      color = static_cast<std::uint32_t>(i) * 0x010203u;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &color);
      xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
      // A round trip now and then keeps the backlog bounded, so the stop comes soon.
      if (i % 32 == 31) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits for a WM_DELETE_WINDOW on `window`, true when it came within `timeout`.
bool deleteArrives(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols,
                   xcb_atom_t deleteWindow, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      bool match = false;
      if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        match = m->window == window && m->type == protocols && m->format == 32 &&
                m->data.data32[0] == deleteWindow;
      }
      std::free(e);
      if (match) return true;
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  return false;
}

}  // namespace

TEST(CloseWindowHelper, EveryRequestReachesTheWindowWhileTheServerIsBusy) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    GTEST_SKIP() << "no X display";
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_atom_t protocols = xclose::atom(c, "WM_PROTOCOLS");
  xcb_atom_t deleteWindow = xclose::atom(c, "WM_DELETE_WINDOW");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                      &deleteWindow);
  xcb_map_window(c, window);
  xcb_flush(c);

  const std::string command = std::string(CLOSE_HELPER) + " " + std::to_string(window);
  {
    ServerLoad load;
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(std::system(command.c_str()), 0);
      ASSERT_TRUE(deleteArrives(c, window, protocols, deleteWindow,
                                std::chrono::milliseconds(testsupport::kMustComeMs)))
          << "close request " << i << " never arrived";
    }
  }
  xcb_destroy_window(c, window);
  xcb_disconnect(c);
}
