/*
 * Emulates part of the Win32 window, string and global-memory API on top of Qt widgets. Each
 * handle is a counted key into gWindows, whose Entry holds the widget, parent handle, child id,
 * hooks, class procedure and user data; gByWidget maps widgets back to handles. Most window calls
 * run their body on the UI thread through uithread::callFor and find each handle again after any
 * callback, since a handler may destroy it. Messages go through dispatch, which tries the hooks'
 * handler, then the class procedure, then DefWindowProcA. CreateWindowExA builds widgets from
 * classes that RegisterClassA or registerWidgetClass put into gClasses.
 */
#include "platform/win32/win32.h"

#include <QAbstractScrollArea>
#include <QCollator>
#include <QLocale>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/qt_bridge.h"
#include "platform/win32/ui_thread.h"

namespace {

// One handle's record. The widget is held by QPointer, so once it dies find treats the handle as
// gone even before its entry is erased.
struct Entry {
  QPointer<QWidget> widget;
  HWND parent = nullptr;
  int id = 0;
  win32::WindowHooks hooks;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  // Used in this order by GW_CHILD, GW_HWNDNEXT and GetDlgItem.
  std::vector<HWND> children;  // creation order
};

// A class without a factory (as RegisterClassA makes) gets a plain native QWidget from
// CreateWindowExA.
struct WindowClass {
  WNDPROC proc = nullptr;
  win32::WidgetFactory factory;
};

// UI thread only: every call below that touches them runs there.
std::unordered_map<HWND, Entry> gWindows;
std::unordered_map<const QWidget*, HWND> gByWidget;
std::map<std::string, WindowClass> gClasses;
// Handles count up from here in steps of 4, so none is null; the first is 0x10000, the second
// 0x10004.
std::uintptr_t gNextHandle = 0x10000;

// Lower-cases ASCII letters only, so "MyClass" and "MYCLASS" name one class; a null name gives the
// empty key.
std::string classKey(LPCSTR name) {
  std::string key = name ? name : "";
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// Null both for an unknown handle and for one whose widget has died; the pointer stays valid until
// that entry is erased, as unordered_map keeps element addresses across inserts.
Entry* find(HWND hwnd) {
  auto it = gWindows.find(hwnd);
  if (it == gWindows.end() || !it->second.widget) return nullptr;
  return &it->second;
}

// Unlinks the handle from its live parent's child list and from both maps; it sends no message and
// leaves the widget alone.
void forget(HWND hwnd) {
  auto it = gWindows.find(hwnd);
  if (it == gWindows.end()) return;
  if (Entry* parent = find(it->second.parent)) {
    auto& c = parent->children;
    c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
  }
  if (it->second.widget) gByWidget.erase(it->second.widget.data());
  gWindows.erase(it);
}

// An unknown or dead handle gets 0 and no handler runs.
LRESULT dispatch(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Entry* e = find(hwnd);
  if (!e) return 0;
  if (e->hooks.handler) {
    auto handler = e->hooks.handler;  // the handler may destroy the entry
    return handler(hwnd, msg, wp, lp);
  }
  if (e->proc) return e->proc(hwnd, msg, wp, lp);
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The parent handle is stored as given, but the child joins a parent's list only when that parent
// is live.
HWND attach(QWidget* widget, HWND parent, int id, win32::WindowHooks hooks, WNDPROC proc) {
  HWND hwnd = reinterpret_cast<HWND>(gNextHandle);
  gNextHandle += 4;
  Entry& e = gWindows[hwnd];
  e.widget = widget;
  e.parent = parent;
  e.id = id;
  e.hooks = std::move(hooks);
  e.proc = proc;
  gByWidget[widget] = hwnd;
  if (Entry* p = find(parent)) p->children.push_back(hwnd);
  // A widget that dies without DestroyWindow takes its handle with it.
  QObject::connect(widget, &QObject::destroyed, [hwnd, widget] {
    // A widget attached again under a newer handle keeps that newer mapping; only this handle's is
    // erased.
    auto it = gByWidget.find(widget);
    if (it != gByWidget.end() && it->second == hwnd) gByWidget.erase(it);
    auto w = gWindows.find(hwnd);
    if (w != gWindows.end()) forget(hwnd);
  });
  return hwnd;
}

// Order: WM_DESTROY to this window, then each child's whole tree, then WM_NCDESTROY, then the
// entry goes. The entry is looked up again after WM_DESTROY because its handler may have destroyed
// it, and the children are copied because each forget edits this list.
void destroyTree(HWND hwnd) {
  if (!find(hwnd)) return;
  dispatch(hwnd, WM_DESTROY, 0, 0);
  if (Entry* e = find(hwnd)) {
    std::vector<HWND> children = e->children;
    for (HWND child : children) destroyTree(child);
  }
  dispatch(hwnd, WM_NCDESTROY, 0, 0);
  forget(hwnd);
}

// A null text reads as empty.
QString fromGbk(LPCSTR text) {
  std::u16string w = cp::gbkToWide(text ? text : "");
  return QString::fromUtf16(w.data(), static_cast<qsizetype>(w.size()));
}

std::string toGbk(const QString& s) {
  return cp::wideToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                           static_cast<size_t>(s.size())));
}

// The HGLOBAL handed out points at one of these.
struct GlobalBlock {
  std::vector<unsigned char> data;
};

}  // namespace

namespace win32 {

// No class procedure: messages go to hooks.handler, or to DefWindowProcA when it is empty.
HWND attachWidget(QWidget* widget, HWND parent, int id, WindowHooks hooks) {
  return attach(widget, parent, id, std::move(hooks), nullptr);
}

QWidget* widgetOf(HWND hwnd) {
  Entry* e = find(hwnd);
  return e ? e->widget.data() : nullptr;
}

HWND handleOf(const QWidget* widget) {
  auto it = gByWidget.find(widget);
  return it == gByWidget.end() ? nullptr : it->second;
}

// The first registration of a key wins; a later one, in any letter case, returns false and leaves
// the existing class untouched.
bool registerWidgetClass(const std::string& name, WidgetFactory factory, WNDPROC proc) {
  return uithread::callFor([&] {
    auto [it, inserted] = gClasses.try_emplace(classKey(name.c_str()));
    if (inserted) it->second = WindowClass{proc, std::move(factory)};
    return inserted;
  });
}

}  // namespace win32

// Only WM_CLOSE is acted on, by destroying the window; every message returns 0.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

// From a worker this blocks until the UI thread has dispatched; after detach it returns 0.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return uithread::callFor([&]() -> LRESULT { return dispatch(hwnd, msg, wParam, lParam); },
                           LRESULT{0});
}

// Liveness is checked now, but the window may be gone when the queued dispatch runs, which then
// does nothing.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!uithread::callFor([&] { return find(hwnd) != nullptr; })) return FALSE;
  return uithread::post([=] { dispatch(hwnd, msg, wParam, lParam); }) ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e || !rect) return FALSE;
    // RECT right and bottom lie one past the rectangle: QRect(10, 20, 100, 50) becomes {10, 20,
    // 110, 70}.
    QRect r = win32::outerRect(e->widget);
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
  });
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e || !rect) return FALSE;
    *rect = RECT{0, 0, e->widget->width(), e->widget->height()};
    return TRUE;
  });
}

HWND GetParent(HWND hwnd) {
  return uithread::callFor([&]() -> HWND {
    Entry* e = find(hwnd);
    // Null for a top-level window and for one whose parent has died.
    return e && find(e->parent) ? e->parent : nullptr;
  });
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e || !point) return FALSE;
    QPoint p = e->widget->mapFromGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
  });
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e || !point) return FALSE;
    QPoint p = e->widget->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
  });
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e) return FALSE;
    // Negative sizes become 0.
    QRect target(x, y, std::max(0, width), std::max(0, height));
    if (e->hooks.moveTo) {
      // Copied because the hook may destroy the entry; find runs again below for the same reason.
      auto moveTo = e->hooks.moveTo;
      moveTo(target);
    } else if (e->widget->isWindow()) {
      win32::setOuterRect(e->widget, target);
    } else {
      e->widget->setGeometry(target);
    }
    if (repaint && (e = find(hwnd)) && e->widget->isVisible()) e->widget->repaint();
    return TRUE;
  });
}

BOOL ShowWindow(HWND hwnd, int command) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e) return FALSE;
    // Returns the earlier visibility by the widget's own hidden flag; every command except SW_HIDE
    // shows it.
    bool wasVisible = !e->widget->isHidden();
    e->widget->setVisible(command != SW_HIDE);
    return wasVisible ? TRUE : FALSE;
  });
}

BOOL IsWindowVisible(HWND hwnd) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    return e && e->widget->isVisible() ? TRUE : FALSE;
  });
}

BOOL IsWindowEnabled(HWND hwnd) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    // WA_ForceDisabled marks only a widget disabled by itself, so a disabled ancestor does not
    // count here.
    return e && !e->widget->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
  });
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e) return FALSE;
    bool wasDisabled = e->widget->testAttribute(Qt::WA_ForceDisabled);
    e->widget->setEnabled(enable != FALSE);
    // Returns whether the window was disabled before.
    return wasDisabled ? TRUE : FALSE;
  });
}

BOOL RedrawWindow(HWND hwnd, const RECT*, HRGN, UINT flags) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e) return FALSE;
    QWidget* w = e->widget;
    QWidget* area = w;
    // A scroll area paints into its viewport, so that is refreshed too. RDW_UPDATENOW paints at
    // once, other flags schedule a paint; the rectangle and region are not used.
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(w)) area = scroll->viewport();
    if (flags & RDW_UPDATENOW) {
      w->repaint();
      if (area != w) area->repaint();
    } else {
      w->update();
      if (area != w) area->update();
    }
    return TRUE;
  });
}

HWND GetWindow(HWND hwnd, UINT command) {
  return uithread::callFor([&]() -> HWND {
    Entry* e = find(hwnd);
    if (!e) return nullptr;
    // GW_CHILD gives the first live child; GW_HWNDNEXT the next live sibling in creation order;
    // other commands give null.
    if (command == GW_CHILD) {
      for (HWND c : e->children)
        if (find(c)) return c;
      return nullptr;
    }
    if (command == GW_HWNDNEXT) {
      Entry* p = find(e->parent);
      if (!p) return nullptr;
      auto it = std::find(p->children.begin(), p->children.end(), hwnd);
      for (++it; it < p->children.end(); ++it)
        if (find(*it)) return *it;
    }
    return nullptr;
  });
}

// Searches direct children only; the first live one in creation order with the id wins.
HWND GetDlgItem(HWND parent, int id) {
  return uithread::callFor([&]() -> HWND {
    Entry* p = find(parent);
    if (!p) return nullptr;
    for (HWND c : p->children) {
      Entry* e = find(c);
      if (e && e->id == id) return c;
    }
    return nullptr;
  });
}

BOOL IsWindow(HWND hwnd) {
  return uithread::callFor([&]() -> BOOL { return find(hwnd) ? TRUE : FALSE; });
}

BOOL DestroyWindow(HWND hwnd) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e) return FALSE;
    // Held apart because destroyTree erases the entry, and a handler may delete the widget.
    QPointer<QWidget> widget = e->widget;
    destroyTree(hwnd);
    if (widget) {
      widget->hide();
      // Deferred: the window may be destroyed from inside one of its own event handlers.
      widget->deleteLater();
    }
    return TRUE;
  });
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  return uithread::callFor([&]() -> LONG_PTR {
    Entry* e = find(hwnd);
    if (!e) return 0;
    // Only GWLP_USERDATA and GWLP_ID are kept; other indexes read 0 and setting them stores
    // nothing.
    if (index == GWLP_USERDATA) return e->userData;
    if (index == GWLP_ID) return e->id;
    return 0;
  });
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  return uithread::callFor([&]() -> LONG_PTR {
    Entry* e = find(hwnd);
    if (!e) return 0;
    LONG_PTR old = 0;
    if (index == GWLP_USERDATA) {
      old = e->userData;
      e->userData = value;
    } else if (index == GWLP_ID) {
      old = e->id;
      // The id is narrowed to int.
      e->id = static_cast<int>(value);
    }
    return old;
  });
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  std::string text = uithread::callFor([&]() -> std::string {
    Entry* e = find(hwnd);
    return e ? toGbk(e->widget->windowTitle()) : std::string();
  });
  // The title is fetched on the UI thread and copied here, cut to size - 1 bytes: title "abc" with
  // size 3 gives "ab" and returns 2.
  if (!buffer || size <= 0) return 0;
  lstrcpynA(buffer, text.c_str(), size);
  return static_cast<int>(std::strlen(buffer));
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  return uithread::callFor([&]() -> BOOL {
    Entry* e = find(hwnd);
    if (!e) return FALSE;
    // An empty title also clears the X window's name properties.
    win32::setWindowTitle(e->widget, fromGbk(text));
    return TRUE;
  });
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  // Any named module gives null; null or empty gives a fixed nonzero handle.
  if (moduleName && *moduleName) return nullptr;
  return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass || !windowClass->lpszClassName) return 0;
  static ATOM next = 0xC000;
  bool added =
      win32::registerWidgetClass(windowClass->lpszClassName, nullptr, windowClass->lpfnWndProc);
  // A duplicate class name returns 0 and takes no atom; atoms count up from 0xC000.
  return added ? next++ : 0;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  return uithread::callFor([&]() -> HWND {
    auto cls = gClasses.find(classKey(className));
    if (cls == gClasses.end()) return nullptr;
    QWidget* parentWidget = nullptr;
    if (parent) {
      parentWidget = win32::widgetOf(parent);
      if (!parentWidget) return nullptr;
    }
    // Only WS_CHILD with a live parent makes a child; otherwise the widget is top-level,
    // unparented in the table, and gets id 0.
    bool child = (style & WS_CHILD) && parentWidget;
    // Fields follow CREATESTRUCTA's order: create parameter, instance, menu, parent, height,
    // width, y, x, style, name, class, extended style.
    CREATESTRUCTA cs{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    QWidget* widget = cls->second.factory ? cls->second.factory(parentWidget, cs) : nullptr;
    if (!widget) {
      widget = new QWidget(child ? parentWidget : nullptr);
      // Other libraries draw into these windows by their X window id.
      widget->setAttribute(Qt::WA_NativeWindow);
      widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
    }
    widget->setGeometry(x, y, std::max(0, width), std::max(0, height));
    if (windowName) widget->setWindowTitle(fromGbk(windowName));
    // A child's id is the HMENU value, as in Win32.
    int id = child ? static_cast<int>(reinterpret_cast<std::intptr_t>(menu)) : 0;
    HWND hwnd = attach(widget, child ? parent : nullptr, id, {}, cls->second.proc);
    // WM_CREATE returning -1 aborts creation; a handler may also have destroyed the window, which
    // the next check catches.
    if (dispatch(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
      DestroyWindow(hwnd);
      return nullptr;
    }
    if (!find(hwnd)) return nullptr;
    if (style & WS_DISABLED) widget->setEnabled(false);
    if (style & WS_VISIBLE) widget->show();
    // The parent hears of the child only after WM_CREATE and show; the hook may destroy it.
    if (Entry* p = child ? find(parent) : nullptr; p && p->hooks.childCreated) {
      auto childCreated = p->hooks.childCreated;
      childCreated(hwnd);
      if (!find(hwnd)) return nullptr;
    }
    return hwnd;
  });
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
  // One collator per thread, built on first use, ordering by the Chinese locale.
  thread_local QCollator collator = [] {
    QCollator c(QLocale(QLocale::Chinese, QLocale::China));
    c.setCaseSensitivity(Qt::CaseSensitive);
    return c;
  }();
  const char* sa = a ? a : "";
  const char* sb = b ? b : "";
  int r = collator.compare(fromGbk(sa), fromGbk(sb));
  // Texts the collator ranks equal are ordered by their bytes, so "a" and "a" alone give 0.
  if (r == 0) r = std::strcmp(sa, sb);  // only equal texts compare equal
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Copies at most size - 1 bytes and always terminates: size 1 yields "", and a null source yields
// "".
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int size) {
  if (!dst || size <= 0) return dst;
  int i = 0;
  if (src)
    for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  (void)flags;  // every block is zeroed
  auto* block = new GlobalBlock;
  block->data.assign(bytes, 0);
  return block;
}

HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT) {
  if (!block) return nullptr;
  // Growth is zero-filled; the handle stays the same.
  static_cast<GlobalBlock*>(block)->data.resize(bytes, 0);
  return block;
}

LPVOID GlobalLock(HGLOBAL block) {
  if (!block) return nullptr;
  auto& data = static_cast<GlobalBlock*>(block)->data;
  static unsigned char empty = 0;
  // An empty block yields a shared static byte, so the pointer is never null for a live block.
  return data.empty() ? &empty : data.data();
}

BOOL GlobalUnlock(HGLOBAL block) {
  // Returns FALSE for every block, null or not.
  return block ? FALSE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  return block ? static_cast<GlobalBlock*>(block)->data.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  // A null block deletes nothing; the result is always null.
  delete static_cast<GlobalBlock*>(block);
  return nullptr;
}
