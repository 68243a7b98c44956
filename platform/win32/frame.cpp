// Top-level window geometry as the window calls mean it: the outer rectangle, the window
// manager's frame included, before and after the manager has framed the window.
//
// Qt learns a window's frame only once the manager has framed it, and a position written before
// that lands as the client position. So the frame comes from the manager itself: before a window
// is first shown it is asked for the frame it will put around the window
// (_NET_REQUEST_FRAME_EXTENTS), and the window's _NET_FRAME_EXTENTS is read and kept up to date
// from then on. Positions go to Qt as client positions only; Qt then asks the manager for static
// gravity, under which the client stays where it was put and the frame goes around it.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QMargins>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/qt_bridge.h"

namespace win32 {
namespace {

xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
  return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  static std::map<std::string, xcb_atom_t> atoms;  // UI thread
  auto it = atoms.find(name);
  if (it != atoms.end()) return it->second;
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  if (a != XCB_ATOM_NONE) atoms[name] = a;
  return a;
}

// A 32-bit property's values; empty when it is missing.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                     xcb_atom_t type) {
  std::vector<std::uint32_t> values;
  // An error (a window that is gone) taken here, or Qt would report it as a fault.
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), &error);
  if (r && r->format == 32 && r->type == type) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    values.assign(data, data + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  std::free(error);
  return values;
}

// _NET_FRAME_EXTENTS of a window: left, right, top, bottom.
std::optional<QMargins> readExtents(xcb_connection_t* c, xcb_window_t window) {
  std::vector<std::uint32_t> v =
      cardinals(c, window, atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
  if (v.size() != 4) return std::nullopt;
  auto px = [](std::uint32_t n) { return static_cast<int>(std::min<std::uint32_t>(n, 10000)); };
  return QMargins(px(v[0]), px(v[2]), px(v[1]), px(v[3]));
}

// The frame extents of the program's windows as last read (nullopt: the window has none), UI
// thread only. The manager announces every change with a property notification.
std::unordered_map<xcb_window_t, std::optional<QMargins>> gExtents;

// The manager (by its check window) that left a frame request unanswered, on the one display the
// program talks to; it is not asked again. UI thread only. A manager that restarts makes a new
// check window, or one with the old id once the old one is gone (the server hands ids out again):
// see isSilent(). Not cleared by the check window's destroy notification: that comes late, after
// a manager restarted under the same id may have been asked and found silent too.
struct SilentManager {
  xcb_connection_t* connection = nullptr;
  xcb_window_t check = XCB_WINDOW_NONE;
} gSilent;

class ExtentsWatch : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
    if (xcb_connection_t* c = connection(); c && p->atom == atom(c, "_NET_FRAME_EXTENTS"))
      gExtents.erase(p->window);
    return false;
  }
};

void watchExtents() {
  // A static, not a heap object: it outlives the application object, and leaves its event
  // dispatcher's list as it goes.
  static ExtentsWatch watch;
  static bool installed = false;
  if (installed || !qGuiApp) return;
  installed = true;
  qGuiApp->installNativeEventFilter(&watch);
}

// The check window of a running window manager that tells a window's frame before framing it;
// XCB_WINDOW_NONE when there is none. A live manager's check window names itself: a manager that
// has crashed leaves the root's property naming a window that is gone (or, its id reused, one
// that does not name itself).
xcb_window_t managerTellingFrames(xcb_connection_t* c) {
  const xcb_window_t root = rootWindow(c);
  const xcb_atom_t checkName = atom(c, "_NET_SUPPORTING_WM_CHECK");
  const std::vector<std::uint32_t> check = cardinals(c, root, checkName, XCB_ATOM_WINDOW);
  if (check.size() != 1 || check[0] == XCB_WINDOW_NONE ||
      cardinals(c, check[0], checkName, XCB_ATOM_WINDOW) != check)
    return XCB_WINDOW_NONE;
  const std::vector<std::uint32_t> supported =
      cardinals(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  const bool tells = std::find(supported.begin(), supported.end(),
                               atom(c, "_NET_REQUEST_FRAME_EXTENTS")) != supported.end();
  return tells ? check[0] : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// The events this connection has selected on a window (selections are per client); none when the
// window is gone.
std::optional<std::uint32_t> ourEventMask(xcb_connection_t* c, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;  // taken here: a window that is gone
  xcb_get_window_attributes_reply_t* r =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
  std::optional<std::uint32_t> mask;
  if (r) mask = r->your_event_mask;
  std::free(r);
  std::free(error);
  return mask;
}

// Selects structure notifications on a manager's check window before the manager is asked: the
// selection marks the window as the very one asked, and a new window under the same id carries
// none (selections end with their window). Added to what is selected there already, should a
// broken manager name a window the toolkit watches too (the root). False when the window is
// already gone.
bool watchCheckWindow(xcb_connection_t* c, xcb_window_t check) {
  watchExtents();
  const std::optional<std::uint32_t> selected = ourEventMask(c, check);
  if (!selected) return false;
  if (*selected & XCB_EVENT_MASK_STRUCTURE_NOTIFY) return true;
  const std::uint32_t mask = *selected | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_change_window_attributes_checked(c, check, XCB_CW_EVENT_MASK, &mask));
  const bool done = !error;
  std::free(error);
  return done;
}

// Whether the check window is the one of the manager that left a request unanswered: the very
// window asked, which still carries our selection. A restarted manager's check window under the
// old id carries none, whatever of the old one's end has been read yet.
bool isSilent(xcb_connection_t* c, xcb_window_t check) {
  if (gSilent.connection != c || gSilent.check != check) return false;
  const std::optional<std::uint32_t> selected = ourEventMask(c, check);
  const bool watched = selected && (*selected & XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  if (!watched) gSilent = {};
  return watched;
}

// Asks the manager for the frame it will put around the (not yet mapped) window and waits a
// bounded time for the answer. False when none came.
bool requestExtents(xcb_connection_t* c, xcb_window_t window) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(c, 0, rootWindow(c),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&e));
  xcb_flush(c);
  // A busy manager may take a while; one that never answers costs this once (see gSilent).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const bool answered = readExtents(c, window).has_value();
    if (answered || std::chrono::steady_clock::now() >= end) {
      gExtents.erase(window);
      return answered;
    }
    QThread::msleep(2);
  }
}

QMargins frameMargins(const QWidget* window) {
  xcb_connection_t* c = connection();
  const xcb_window_t id = c ? static_cast<xcb_window_t>(window->internalWinId()) : 0;
  if (id) {
    watchExtents();
    auto it = gExtents.find(id);
    if (it == gExtents.end()) it = gExtents.emplace(id, readExtents(c, id)).first;
    if (it->second) return *it->second;
  }
  // A manager that does not tell: what Qt has found out once the window was framed.
  const QRect outer = window->frameGeometry(), inner = window->geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// Qt names a window without a title after the program; an empty title is meant as none.
void clearTitle(QWidget* window) {
  xcb_connection_t* c = connection();
  const xcb_window_t id = c ? static_cast<xcb_window_t>(window->internalWinId()) : 0;
  if (!id) return;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"),
                      8, 0, "");
  xcb_flush(c);
}

}  // namespace

QRect outerRect(const QWidget* widget) {
  if (!widget->isWindow()) return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  return widget->geometry().marginsAdded(frameMargins(widget));
}

void setOuterRect(QWidget* window, const QRect& outer) {
  const QMargins m = frameMargins(window);
  window->setGeometry(outer.left() + m.left(), outer.top() + m.top(),
                      std::max(0, outer.width() - m.left() - m.right()),
                      std::max(0, outer.height() - m.top() - m.bottom()));
}

void placeTopLevel(QWidget* window, const QPoint& outerTopLeft, const QSize& clientSize) {
  // Client geometry only: a position given with its frame would make Qt ask the manager for
  // north-west gravity, under which the frame's corner, not the client, goes where it is put.
  window->setGeometry(QRect(outerTopLeft, clientSize));
  xcb_connection_t* c = connection();
  if (!c) return;
  gExtents.erase(static_cast<xcb_window_t>(window->winId()));  // the X window, not mapped yet
  if (window->windowTitle().isEmpty()) clearTitle(window);
  const xcb_window_t manager = managerTellingFrames(c);
  if (manager == XCB_WINDOW_NONE || isSilent(c, manager) || !watchCheckWindow(c, manager)) return;
  if (!requestExtents(c, static_cast<xcb_window_t>(window->internalWinId()))) {
    // Should the manager have restarted meanwhile under the same id, its new check window
    // carries no selection of ours, and isSilent() lets the next window ask it.
    gSilent = {c, manager};
    return;
  }
  const QMargins m = frameMargins(window);
  window->setGeometry(QRect(outerTopLeft + QPoint(m.left(), m.top()), clientSize));
}

void setWindowTitle(QWidget* window, const QString& title) {
  window->setWindowTitle(title);
  if (title.isEmpty() && window->isWindow()) clearTitle(window);
}

}  // namespace win32
