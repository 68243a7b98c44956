#pragma once
// The form runtime: windows built from templates, their components, properties by number,
// events delivered to handler routines, the message loop, and the runtime's services.
//
// Design note
// -----------
// Start-up: gui::startRuntime() (QApplication, OLE on the UI thread, the program's folder as
// the current folder), gui::loadTemplates(path) (false when unreadable: the caller makes that
// fatal), gui::registerHandler("name", routine) for every routine a template binds,
// gui::setExitRoutine(routine), gui::loadStartWindow(id), gui::runMessageLoop(), then
// gui::finishRuntime() runs the exit routine once. gui::runProgram(entry) does the start, the
// call of the entry routine and the finish in one, and then ends the application object, so the
// libraries' engines end in order before the process does.
//
// Templates (JSON, UTF-8; texts become GBK `Text`):
//   { "windows": [ { "name": "MainWindow", "id": 1375797249, "unit": 100728832,
//       "x": 50, "y": 50, "width": 666, "height": 775, "title": "...", "icon": "icon.png",
//       "events": { "created": "onMainWindowCreated", "positionChanged": "...",
//                   "willBeDestroyed": "..." },
//       "components": [ { "name": "标签3", "type": "标签", "id": 369173503, "parent": 0,
//           "x": 136, "y": 608, "width": 384, "height": 48, "caption": "...",
//           "picture": "start.gif", "columns": [ { "caption": "i", "width": 30 } ],
//           "settings": "<base64 settings block of a library component>",
//           "events": { "leftButtonDown": "onHintLabelClicked", "feedback": "onHotkey",
//                       "0": "onNextVideo" } } ] } ] }
//   "parent" is the id of a shape box the component sits in (0: the window). Picture and icon
//   paths are relative to the template file. Types: 标签 (Label), 图片框 (PictureBox),
//   外形框 (ShapeBox), 超级列表框 (ListView), 窗口EX (WindowEx), 按钮EX (ButtonEx),
//   标签EX (LabelEx), 滑块条EX (SliderbarEx), or a component type of a registered support
//   library (library.h). Component events: "leftButtonDown" (x, y, key state), "feedback"
//   (two numbers), and numbered events ("0": skin-kit click / slider change, library events).
//
// Addressing: a component by window id and component id; a window by its id and own unit id.
// Properties: 0 left, 1 top, 2 width, 3 height (for a window: the outer rectangle in screen
// pixels), 4 tag, 5 visible, 6 disabled, 7 mouse pointer; label and skin-kit button/label 8
// text; slider 8 position 0-100; picture box 10 picture bytes (JPEG, PNG or GIF by their first
// bytes; empty bytes clear it); list view 19 header image list; skin-kit window 33 title;
// 8 and above of a library component go to the library.
//
// Threads: every call may come from any thread. Calls from a worker are carried out on the UI
// thread before they return; a worker's call aimed at a window that is not loaded is dropped
// (reads give the empty value), while the same call on the UI thread is the fatal run-time error.
// Handlers always run on the UI thread, one at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/text/text.h"
#include "platform/win32/win32.h"

namespace gui {

using WindowId = std::int32_t;
using UnitId = std::int32_t;

// The common property numbers.
enum Property : int {
  kLeft = 0,
  kTop = 1,
  kWidth = 2,
  kHeight = 3,
  kTag = 4,
  kVisible = 5,
  kDisabled = 6,
  kMousePointer = 7,
  kCaption = 8,           // label, skin-kit button and label; slider position
  kPicture = 10,          // picture box
  kHeaderImageList = 19,  // list view
  kWindowTitle = 33,      // skin-kit window object
};

// A property value. Conversions follow the runtime's rules (texts to numbers by their leading
// number, numbers to decimal texts).
class Value {
 public:
  Value() = default;
  Value(bool v) : v_(v) {}
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value(T v)
      : v_(static_cast<std::int64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(Text v) : v_(std::move(v)) {}
  Value(const char* v) : v_(Text(v ? v : "")) {}
  Value(Bytes v) : v_(std::move(v)) {}

  bool isEmpty() const { return v_.index() == 0; }
  bool isText() const { return std::holds_alternative<Text>(v_); }
  bool isBytes() const { return std::holds_alternative<Bytes>(v_); }
  std::int64_t toInt() const;
  double toNumber() const;
  bool toBool() const;
  Text toText() const;
  Bytes toBytes() const;

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, Text, Bytes> v_;
};

// One event as a handler sees it. args hold the event's numbers; for a library event, a
// by-reference argument is the address of the variable (byRef bit set).
struct Event {
  WindowId window = 0;
  UnitId unit = 0;
  int argCount = 0;
  std::int64_t args[12] = {};
  std::uint32_t byRef = 0;  // bit i: args[i] is an address
  bool hasReturn = false;
  std::int64_t returnValue = 0;

  void setReturn(std::int64_t value) {
    hasReturn = true;
    returnValue = value;
  }
};
using Handler = std::function<void(Event&)>;

// Binds a routine to a handler name of the templates. The routine takes nothing, the Event, or
// the event's first numbers (up to three).
void registerHandlerFunction(const std::string& name, Handler handler);
template <class F>
void registerHandler(const std::string& name, F routine) {
  if constexpr (std::is_invocable_v<F, Event&>) {
    registerHandlerFunction(name, Handler(routine));
  } else if constexpr (std::is_invocable_v<F>) {
    registerHandlerFunction(name, [routine](Event&) { routine(); });
  } else if constexpr (std::is_invocable_v<F, std::int64_t>) {
    registerHandlerFunction(name, [routine](Event& e) { routine(e.args[0]); });
  } else if constexpr (std::is_invocable_v<F, std::int64_t, std::int64_t>) {
    registerHandlerFunction(name, [routine](Event& e) { routine(e.args[0], e.args[1]); });
  } else {
    static_assert(std::is_invocable_v<F, std::int64_t, std::int64_t, std::int64_t>,
                  "a handler takes nothing, gui::Event&, or up to three numbers");
    registerHandlerFunction(name,
                            [routine](Event& e) { routine(e.args[0], e.args[1], e.args[2]); });
  }
}

// ---- runtime ----------------------------------------------------------------------------------

struct RuntimeOptions {
  bool changeToProgramFolder = true;
  // The fatal error's box; off, the message goes to standard error only (tests).
  bool fatalErrorBox = true;
};
// Idempotent. Without a display Qt's offscreen platform is used; where Qt would use X and the X
// display cannot be opened, the process ends with status 1 and a line on standard error.
void startRuntime(const RuntimeOptions& options = {});
bool loadTemplates(const std::string& path);
bool loadTemplatesFromText(const std::string& utf8Json, const std::string& baseFolder = ".");
void setExitRoutine(std::function<void()> routine);
// Returns when no window of the program is left (at once when none is loaded).
void runMessageLoop();
// Runs the exit routine once (later calls do nothing).
void finishRuntime();
// startRuntime, entry, finishRuntime, then the application object goes; the entry's result.
// Once only: the program's whole run.
int runProgram(const std::function<int()>& entry, const RuntimeOptions& options = {});
// The calling thread's pending events (on a worker: nothing to do).
void processPendingMessages();

// ---- windows ----------------------------------------------------------------------------------

// Non-modal: returns when the window is shown and its created handler has run. Modal: returns
// when the window has closed. False when there is no such template. A loaded non-modal window is
// only brought to the front.
bool loadWindow(WindowId window, bool modal = false);
// loadWindow, with the fatal error "载入启动窗口失败" on failure.
void loadStartWindow(WindowId window);
bool isWindowLoaded(WindowId window, UnitId ownUnit);
// Posted: carried out after the calling handler returns.
void destroyWindow(WindowId window, UnitId ownUnit);
// The handle of a window (own unit) or of a component.
HWND windowHandle(WindowId window, UnitId unit);
// Moves a window or component; an omitted value keeps its current value, and a rectangle that
// would not change does nothing.
void moveWindow(WindowId window, UnitId unit, std::optional<int> left, std::optional<int> top,
                std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt);

Value getProperty(WindowId window, UnitId unit, int property);
void setProperty(WindowId window, UnitId unit, int property, const Value& value);
// Repaints the component before the call returns, unless its window has already painted in
// this frame (16 ms): then the paint comes at the frame's end.
void repaintNow(WindowId window, UnitId unit);

// ---- list view (report view) ------------------------------------------------------------------
namespace listview {
void deleteAllRows(WindowId window, UnitId list);
// position -1 (or beyond the end) appends; the new row's index.
int insertRow(WindowId window, UnitId list, int position, const Text& caption);
void setCellText(WindowId window, UnitId list, int row, int column, const Text& text);
Text cellText(WindowId window, UnitId list, int row, int column);
int rowCount(WindowId window, UnitId list);
// The row's value handed to the LVM_SORTITEMS comparison callback.
void setRowValue(WindowId window, UnitId list, int row, std::intptr_t value);
std::intptr_t rowValue(WindowId window, UnitId list, int row);
int columnCount(WindowId window, UnitId list);
// -1: no image.
int headerImage(WindowId window, UnitId list, int column);
void setHeaderImage(WindowId window, UnitId list, int column, int image);
}  // namespace listview

// A header image list value: "MITL", four bytes, then our encoding (width and height of one
// image as two little-endian 16-bit words, then a PNG strip of the images side by side). The
// pixels are 0xAARRGGBB, the strip row by row.
Bytes makeHeaderImageList(int imageWidth, int imageHeight, int count,
                          const std::vector<std::uint32_t>& argbStrip);

// ---- services ---------------------------------------------------------------------------------

// Runs `routine` on a new detached thread; false when the thread could not start.
bool startThread(std::function<void()> routine);

// A system-wide hotkey (Win32 virtual-key code, MOD_* modifiers). Each press, whichever
// application has the focus, raises the receiver label's feedback event with the hotkey's
// number and 0. Returns the number, 0 when the key could not be registered.
int registerHotkey(HWND owner, HWND receiver, UINT modifiers, UINT virtualKey);

// The body of a GET; empty on any failure (bad address, connection, status >= 400).
Bytes httpGet(const Text& url);

// The fatal run-time error: a box titled "错误" (standard error without a display), then the
// process ends with exit code -1 without the exit routine.
[[noreturn]] void fatalError(int code, const Text& message);

inline constexpr int kErrorStartWindow = 1;
inline constexpr int kErrorNotLoaded = 2;
inline constexpr int kErrorOutOfMemory = 3;
inline constexpr int kErrorHandler = 4;

}  // namespace gui
