// System-wide hotkeys: key grabs on the X root window, so a press reaches this program
// whichever application has the focus.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <vector>

#include "platform/gui/runtime_internal.h"
#include "platform/win32/ui_thread.h"

namespace gui {
namespace {

// One grab: number is returned to the caller and sent back as the first event argument; keycode
// plus modifiers (Shift, Control, Mod1 and Mod4 bits only) are matched against presses; receiver
// is looked up only when the key is pressed.
struct Hotkey {
  int number;
  xcb_keycode_t keycode;
  std::uint16_t modifiers;
  HWND receiver;
};

// registerHotkey rejects a second entry with the same keycode and modifiers, so each pair appears
// at most once, and KeyFilter scans the list on every key press.
std::vector<Hotkey> gHotkeys;  // UI thread
// Starts at 1 because registerHotkey returns 0 for failure.
int gNextNumber = 1;
// Mod2 until numLockMask probes the server's real mapping, on the first registration that reaches
// the grab.
std::uint16_t gNumLockMask = XCB_MOD_MASK_2;

// Maps Windows virtual-key codes to X keysyms, returning 0 for unmapped keys, which registerHotkey
// treats as failure. Letters map to their lower-case keysyms; for example, 0x74 (F5) gives 0xffbe
// + 4 = 0xffc2, and 0x63 (keypad 3) gives 0xffb3.
xcb_keysym_t keysymOf(UINT vk) {
  if (vk >= '0' && vk <= '9') return vk;
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
  if (vk >= 0x70 && vk <= 0x87) return 0xffbe + (vk - 0x70);  // F1-F24
  if (vk >= 0x60 && vk <= 0x69) return 0xffb0 + (vk - 0x60);  // keypad digits
  switch (vk) {
    case 0x08:
      return 0xff08;  // backspace
    case 0x09:
      return 0xff09;  // tab
    case 0x0D:
      return 0xff0d;  // return
    case 0x13:
      return 0xff13;  // pause
    case 0x1B:
      return 0xff1b;  // escape
    case 0x20:
      return 0x0020;  // space
    case 0x21:
      return 0xff55;  // page up
    case 0x22:
      return 0xff56;  // page down
    case 0x23:
      return 0xff57;  // end
    case 0x24:
      return 0xff50;  // home
    case 0x25:
      return 0xff51;  // left
    case 0x26:
      return 0xff52;  // up
    case 0x27:
      return 0xff53;  // right
    case 0x28:
      return 0xff54;  // down
    case 0x2D:
      return 0xff63;  // insert
    case 0x2E:
      return 0xffff;  // delete
  }
  return 0;
}

// Columns form the outer loop, so a keycode that carries the keysym in an earlier column wins over
// one that has it only in a later column; within a column the lowest keycode wins. Returns 0 when
// nothing matches or the mapping request fails.
xcb_keycode_t keycodeOf(xcb_connection_t* conn, xcb_keysym_t sym) {
  const xcb_setup_t* setup = xcb_get_setup(conn);
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto* reply = xcb_get_keyboard_mapping_reply(
      conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr);
  if (!reply) return 0;
  xcb_keycode_t found = 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  // syms is flat, with per entries for each keycode: keycode min_keycode + i, column col sits at i
  // * per + col.
  int per = reply->keysyms_per_keycode;
  for (int col = 0; col < per && !found; ++col)
    for (int i = 0; i < count && !found; ++i)
      if (syms[i * per + col] == sym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  free(reply);
  return found;
}

// Searches all eight modifier rows for NumLock's keycode and returns 1 << row; for example, a
// match in row 4 gives 0x10. If the keycode appears in several rows, the last match wins. Mod2 is
// kept when the key or either reply is missing.
std::uint16_t numLockMask(xcb_connection_t* conn) {
  xcb_keycode_t numLock = keycodeOf(conn, 0xff7f);
  if (!numLock) return XCB_MOD_MASK_2;
  auto* reply = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
  if (!reply) return XCB_MOD_MASK_2;
  std::uint16_t mask = XCB_MOD_MASK_2;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < reply->keycodes_per_modifier; ++k)
      if (codes[mod * reply->keycodes_per_modifier + k] == numLock)
        mask = static_cast<std::uint16_t>(1 << mod);
  free(reply);
  return mask;
}

// Uses the root of the first screen in the setup only.
xcb_window_t rootOf(xcb_connection_t* conn) {
  return xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
}

class KeyFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    // The top bit of response_type marks events sent with SendEvent; masking it off lets those
    // presses match too.
    if ((ev->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    // Dropping the lock bits makes all four grab variants map to one entry; for example, Control
    // with NumLock on Mod2 gives state 0x14, which becomes 0x04.
    std::uint16_t mods =
        key->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
    for (const Hotkey& h : gHotkeys) {
      if (h.keycode != key->detail || h.modifiers != mods) continue;
      detail::Component* c = detail::componentByHandle(h.receiver);
      if (!c) return true;  // the receiver is gone: the key still belongs to us
      // Delivered as a "feedback" event with args[0] = hotkey number and args[1] = 0. Returning
      // true keeps Qt from processing the press further.
      Event e;
      e.window = c->window->tpl->id;
      e.unit = c->tpl->id;
      e.argCount = 2;
      e.args[0] = h.number;
      e.args[1] = 0;
      detail::raiseComponent(c, "feedback", e);
      return true;
    }
    // Presses that match no entry go on to Qt.
    return false;
  }
};

}  // namespace

// The first handle is unused. Runs on the UI thread and returns the new number, or 0 when there is
// no X11 connection, the key has no keysym or keycode, the combination is already registered, or
// any of the four grabs is refused.
int registerHotkey(HWND, HWND receiver, UINT modifiers, UINT virtualKey) {
  return uithread::callFor([&]() -> int {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* conn = x11 ? x11->connection() : nullptr;
    xcb_keysym_t sym = keysymOf(virtualKey);
    if (!conn || !sym) return 0;
    xcb_keycode_t code = keycodeOf(conn, sym);
    if (!code) return 0;
    // Windows modifier flags become X bits: Alt to Mod1, Win to Mod4. For example,
    // MOD_CONTROL|MOD_SHIFT gives 0x05.
    std::uint16_t mods =
        static_cast<std::uint16_t>(((modifiers & MOD_ALT) ? XCB_MOD_MASK_1 : 0) |
                                   ((modifiers & MOD_CONTROL) ? XCB_MOD_MASK_CONTROL : 0) |
                                   ((modifiers & MOD_SHIFT) ? XCB_MOD_MASK_SHIFT : 0) |
                                   ((modifiers & MOD_WIN) ? XCB_MOD_MASK_4 : 0));
    for (const Hotkey& h : gHotkeys)
      if (h.keycode == code && h.modifiers == mods) return 0;  // already registered
    // Runs before the grabs so gNumLockMask is known when the variants are built.
    static bool filterInstalled = false;
    if (!filterInstalled) {
      qGuiApp->installNativeEventFilter(new KeyFilter);
      gNumLockMask = numLockMask(conn);
      filterInstalled = true;
    }
    xcb_window_t root = rootOf(conn);
    // The grab must hold whatever the NumLock and CapsLock states are.
    const std::uint16_t variants[] = {0, gNumLockMask, XCB_MOD_MASK_LOCK,
                                      static_cast<std::uint16_t>(gNumLockMask | XCB_MOD_MASK_LOCK)};
    std::vector<std::uint16_t> grabbed;
    // With NumLock on Mod2 and Control, the masks grabbed are 0x04, 0x14, 0x06 and 0x16.
    for (std::uint16_t v : variants) {
      std::uint16_t m = static_cast<std::uint16_t>(mods | v);
      xcb_void_cookie_t cookie =
          xcb_grab_key_checked(conn, 1, root, m, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      // The checked request plus xcb_request_check waits for the server's answer, so a refusal is
      // seen here.
      if (xcb_generic_error_t* error = xcb_request_check(conn, cookie)) {
        free(error);  // another client holds the key
        // Releases the variants already held, so a partial registration leaves no grab behind.
        for (std::uint16_t g : grabbed) xcb_ungrab_key(conn, code, root, g);
        xcb_flush(conn);
        return 0;
      }
      grabbed.push_back(m);
    }
    xcb_flush(conn);
    // A number is assigned only after all four grabs succeed, so failed attempts use none up.
    int number = gNextNumber++;
    gHotkeys.push_back(Hotkey{number, code, mods, receiver});
    return number;
  });
}

}  // namespace gui
