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
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr);
  if (r && r->format == 32 && r->type == type) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    values.assign(data, data + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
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
  static bool installed = false;
  if (installed || !qGuiApp) return;
  installed = true;
  qGuiApp->installNativeEventFilter(new ExtentsWatch);  // lives for the process
}

// Whether a window manager runs that tells a window's frame before framing it.
bool managerTellsFrames(xcb_connection_t* c) {
  const xcb_window_t root = rootWindow(c);
  if (cardinals(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty())
    return false;
  const std::vector<std::uint32_t> supported =
      cardinals(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  return std::find(supported.begin(), supported.end(), atom(c, "_NET_REQUEST_FRAME_EXTENTS")) !=
         supported.end();
}

// Asks the manager for the frame it will put around the (not yet mapped) window and waits a
// bounded time for the answer.
void requestExtents(xcb_connection_t* c, xcb_window_t window) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(c, 0, rootWindow(c),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&e));
  xcb_flush(c);
  // A busy manager may take a while; one that never answers costs this once per window.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!readExtents(c, window) && std::chrono::steady_clock::now() < end) QThread::msleep(2);
  gExtents.erase(window);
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
  if (!managerTellsFrames(c)) return;
  requestExtents(c, static_cast<xcb_window_t>(window->internalWinId()));
  const QMargins m = frameMargins(window);
  window->setGeometry(QRect(outerTopLeft + QPoint(m.left(), m.top()), clientSize));
}

void setWindowTitle(QWidget* window, const QString& title) {
  window->setWindowTitle(title);
  if (title.isEmpty() && window->isWindow()) clearTitle(window);
}

}  // namespace win32
