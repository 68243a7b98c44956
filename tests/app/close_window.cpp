// close_window WINDOW-ID: asks an X11 window to close the way a window manager does
// (WM_PROTOCOLS / WM_DELETE_WINDOW), for the end-to-end test on a display without one.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/x_close.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const int error =
      xclose::requestClose(c, static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0)));
  if (error) std::fprintf(stderr, "close_window: X error %d for window %s\n", error, argv[1]);
  xcb_disconnect(c);
  return error ? 1 : 0;
}
