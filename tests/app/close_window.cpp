// close_window WINDOW-ID: asks an X11 window to close the way a window manager does
// (WM_PROTOCOLS / WM_DELETE_WINDOW), for the end-to-end test on a display without one.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
  e.type = atom(c, "WM_PROTOCOLS");
  e.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  // Wait for the server to have carried the request out: a busy server that notices our
  // hang-up before it reads the request drops it, and the window never hears of the close.
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_send_event_checked(c, 0, e.window, XCB_EVENT_MASK_NO_EVENT,
                                                  reinterpret_cast<const char*>(&e)));
  int status = 0;
  if (error) {
    std::fprintf(stderr, "close_window: X error %d for window %s\n", error->error_code, argv[1]);
    std::free(error);
    status = 1;
  }
  xcb_disconnect(c);
  return status;
}
