#pragma once
// The Qt side of window handles, for the stand-ins that make widgets (GUI runtime, player host,
// browser view). UI thread only.

#include <QRect>
#include <QString>
#include <functional>
#include <string>

#include "platform/win32/win32.h"

class QWidget;

namespace win32 {

// A message handler of a window made by a stand-in (in place of a class's WNDPROC).
using MessageHandler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct WindowHooks {
  MessageHandler handler;  // empty: DefWindowProcA
  // Moves a top-level window to an outer rectangle in screen pixels (the GUI runtime raises its
  // position-changed event here); empty: the widget's geometry is set directly.
  std::function<void(const QRect& outer)> moveTo;
  // CreateWindowExA has made a child window inside this one (after its WM_CREATE and show).
  std::function<void(HWND child)> childCreated;
};

// Gives `widget` a handle. `parent` is the handle of the window it lives in (null for a top-level
// window), `id` its child-window id. The entry goes when DestroyWindow runs or the widget dies.
HWND attachWidget(QWidget* widget, HWND parent, int id, WindowHooks hooks = {});
QWidget* widgetOf(HWND hwnd);
HWND handleOf(const QWidget* widget);

// A window class whose windows are widgets of the factory's making (for example a native child
// for a media player). The factory gets the parent widget and the creation values.
using WidgetFactory = std::function<QWidget*(QWidget* parent, const CREATESTRUCTA& cs)>;
bool registerWidgetClass(const std::string& name, WidgetFactory factory, WNDPROC proc);

// Top-level windows (frame.cpp): positions and sizes mean the outer rectangle, the window
// manager's frame included, also before the manager has framed the window.
// The outer rectangle (for a child window: its rectangle on the screen).
QRect outerRect(const QWidget* widget);
void setOuterRect(QWidget* window, const QRect& outer);
// Before the window is first shown: its frame's corner at `outerTopLeft`, its client area (inside
// the frame) of `clientSize`. Asks a running window manager for the frame it will add.
void placeTopLevel(QWidget* window, const QPoint& outerTopLeft, const QSize& clientSize);
// An empty title shows as none (Qt would show the program's name).
void setWindowTitle(QWidget* window, const QString& title);

}  // namespace win32
