#pragma once
// Shared between the runtime's own files; not for callers. UI thread only.

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gui.h"
#include "platform/gui/library.h"

namespace gui::detail {

enum class Kind { Label, Picture, Shape, ListView, WindowEx, ButtonEx, LabelEx, Slider, Library };

using Bindings = std::map<std::string, std::string>;  // event key -> handler name

struct Column {
  Text caption;
  int width = 50;
};

struct ComponentTemplate {
  std::string name;
  Kind kind = Kind::Label;
  const lib::UnitTypeInfo* unitType = nullptr;
  UnitId id = 0;
  UnitId parent = 0;
  int x = 0, y = 0, width = 0, height = 0;
  Text caption;
  Bytes picture;
  std::string fit;
  std::vector<Column> columns;
  Bytes settings;
  bool visible = true;
  bool disabled = false;
  Bindings events;
};

struct WindowTemplate {
  std::string name;
  WindowId id = 0;
  UnitId unit = 0;
  int x = 0, y = 0, width = 0, height = 0;
  Text title;
  Bytes icon;
  Bindings events;
  std::vector<ComponentTemplate> components;
};

struct Window;

struct Component {
  Window* window = nullptr;
  const ComponentTemplate* tpl = nullptr;
  QPointer<QWidget> widget;
  HWND hwnd = nullptr;
  Text tag;
  std::int64_t pointer = 0;
  Text text;             // kit window title
  Bytes picture;         // picture box
  Bytes imageList;       // list view header image list
  void* unit = nullptr;  // library component
};

struct Window {
  const WindowTemplate* tpl = nullptr;
  QPointer<QWidget> widget;
  HWND hwnd = nullptr;
  std::vector<std::unique_ptr<Component>> components;
  Text tag;
  std::int64_t pointer = 0;
  bool destroying = false;
  bool created = false;
  QEventLoop* modalLoop = nullptr;
  QPoint lastNotified;
  int libraryCalls = 0;          // calls into a support library for one of its components
  bool destroyDeferred = false;  // asked to go while such a call ran
};

// Keeps a window, its components and their library objects alive while a call into a support
// library runs for one of them: the library may wait for its engine in a nested event loop, where
// a posted destruction would otherwise free them under the call. A destruction asked for meanwhile
// is posted again once the last such call has returned.
class WindowInUse {
 public:
  explicit WindowInUse(Window* w);
  ~WindowInUse();
  WindowInUse(const WindowInUse&) = delete;
  WindowInUse& operator=(const WindowInUse&) = delete;

 private:
  Window* window_;
};

// A GBK text from a UTF-8 literal of the source.
Text gbk(const char* utf8);
QString toQt(const Text& gbk);
Text fromQt(const QString& s);

Window* findWindow(WindowId id);
Component* findComponent(Window* w, UnitId id);
// Also windows in the middle of their destruction.
Component* findComponentAnywhere(WindowId window, UnitId unit);
Component* componentByHandle(HWND hwnd);

// Runs the handler bound to `key`; false when none is bound.
bool raise(const Bindings& bindings, const std::string& key, Event& event);
bool raiseComponent(Component* c, const std::string& key, Event& event);

// Library components (library.cpp).
const lib::UnitTypeInfo* findUnitType(const std::string& typeName);
void createLibraryUnit(Component* c, HWND parent);
Value getLibraryProperty(Component* c, int property);
void setLibraryProperty(Component* c, int property, const Value& value);

}  // namespace gui::detail
