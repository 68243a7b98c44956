#pragma once
// Asking an X11 window to close the way a window manager does (WM_PROTOCOLS /
// WM_DELETE_WINDOW), for the tools and tests that drive the program on a display without one.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace xclose {

inline xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

// Sends the request and waits until the server has carried it out: a busy server that notices
// the sender's hang-up before it reads the request drops it. Returns the X error code, 0 when
// none.
inline int requestClose(xcb_connection_t* c, xcb_window_t window) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = atom(c, "WM_PROTOCOLS");
  e.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                  reinterpret_cast<const char*>(&e)));
  const int code = error ? error->error_code : 0;
  std::free(error);
  return code;
}

}  // namespace xclose
