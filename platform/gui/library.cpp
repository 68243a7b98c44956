/*
 * Keeps the list of registered component libraries and connects the runtime to them. Unit types
 * are found by name; units are created as child windows, and their properties are read and written
 * through entry points that each type's interface function returns by operation code.
 * runtimeNotify answers the libraries' callbacks. The library list is shared under a mutex, while
 * calls that touch components go through uithread so they run on the UI thread.
 */
#include "platform/gui/library.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gui/runtime_internal.h"
#include "platform/win32/qt_bridge.h"
#include "platform/win32/ui_thread.h"

namespace gui {
namespace detail {
namespace {

std::mutex gLibrariesMutex;
// Pointers are not owned; they are kept in registration order without duplicates.
std::vector<const lib::LibraryInfo*> gLibraries;

// Fetches the entry point for an operation code from the type's interface function and casts it to
// Fn; null when the type or its interface function is missing.
template <class Fn>
Fn operation(const lib::UnitTypeInfo* type, std::int32_t code) {
  if (!type || !type->interfaceFunction) return nullptr;
  return reinterpret_cast<Fn>(type->interfaceFunction(code));
}

// An index out of range or a missing property table is treated as Int.
lib::PropertyType propertyType(const lib::UnitTypeInfo* type, int index) {
  if (index < 0 || index >= type->propertyCount || !type->properties) return lib::PropertyType::Int;
  return type->properties[index].type;
}

}  // namespace

// Either the name or the English name matches; the first match in registration order wins.
const lib::UnitTypeInfo* findUnitType(const std::string& typeName) {
  std::lock_guard lock(gLibrariesMutex);
  for (const lib::LibraryInfo* library : gLibraries)
    for (int i = 0; i < library->unitTypeCount; ++i) {
      const lib::UnitTypeInfo& t = library->unitTypes[i];
      if ((t.name && typeName == t.name) || (t.englishName && typeName == t.englishName)) return &t;
    }
  return nullptr;
}

// The settings blob is passed as null when empty, and the control id is the component id. The
// window is found afterwards through that id under parent, and the widget through the Qt bridge.
// When create fails, unit stays null.
void createLibraryUnit(Component* c, HWND parent) {
  const ComponentTemplate& t = *c->tpl;
  auto create = operation<lib::CreateUnitFunction>(t.unitType, lib::kCreateUnit);
  if (!create) return;
  DWORD style = WS_CHILD | (t.visible ? WS_VISIBLE : 0) | (t.disabled ? WS_DISABLED : 0);
  c->unit = create(t.settings.empty() ? nullptr : t.settings.data(),
                   static_cast<std::int32_t>(t.settings.size()), style, parent,
                   static_cast<std::uint32_t>(t.id), nullptr, t.x, t.y, t.width, t.height,
                   c->window->tpl->id, t.id, nullptr, 0);
  if (c->unit) c->hwnd = GetDlgItem(parent, t.id);
  if (QWidget* w = win32::widgetOf(c->hwnd)) c->widget = w;
}

Value getLibraryProperty(Component* c, int property) {
  // Library indices begin at runtime property 8: property 8 is index 0, property 10 is index 2.
  int index = property - 8;
  if (!c->unit) return {};
  WindowInUse inUse(c->window);
  if (auto usable =
          operation<lib::IsPropertyUsableFunction>(c->tpl->unitType, lib::kIsPropertyUsable);
      usable && !usable(c->unit, index))
    return {};
  auto get = operation<lib::GetPropertyFunction>(c->tpl->unitType, lib::kGetProperty);
  if (!get) return {};
  lib::PropertyValue value;
  value.raw = 0;  // every read starts from zero
  if (!get(c->unit, index, &value)) return {};
  switch (propertyType(c->tpl->unitType, index)) {
    case lib::PropertyType::Bool:
      // True only for exactly 1.
      return value.boolValue == 1;
    case lib::PropertyType::Text:
      return value.text ? Text(value.text) : Text();  // copied; the library keeps its text
    default:
      return value.intValue;
  }
}

void setLibraryProperty(Component* c, int property, const Value& v) {
  int index = property - 8;
  if (!c->unit) return;
  WindowInUse inUse(c->window);
  const lib::UnitTypeInfo* type = c->tpl->unitType;
  if (auto usable = operation<lib::IsPropertyUsableFunction>(type, lib::kIsPropertyUsable);
      usable && !usable(c->unit, index))
    return;
  auto set = operation<lib::SetPropertyFunction>(type, lib::kSetProperty);
  if (!set) return;
  // Declared outside the switch so the pointer from c_str stays valid until set returns.
  Text text;
  lib::PropertyValue value;
  value.raw = 0;
  switch (propertyType(type, index)) {
    case lib::PropertyType::Bool:
      value.boolValue = v.toBool() ? 1 : 0;
      break;
    case lib::PropertyType::Text:
      text = v.toText();
      value.text = text.c_str();
      break;
    default:
      value.intValue = static_cast<std::int32_t>(v.toInt());
      break;
  }
  const char* tip = nullptr;
  // Zero means the value is set and nothing more is needed.
  if (set(c->unit, index, &value, &tip) == 0) return;
  // The library asks for the component to be made anew from its saved settings.
  Bytes block = lib::unitSettingsBlock(c->window->tpl->id, c->tpl->id);
  HWND parent = GetParent(c->hwnd);
  QRect geometry = c->widget ? c->widget->geometry()
                             : QRect(c->tpl->x, c->tpl->y, c->tpl->width, c->tpl->height);
  DestroyWindow(c->hwnd);
  // Cleared first, so a failed recreation leaves no unit at all rather than stale handles.
  c->unit = nullptr;
  c->hwnd = nullptr;
  c->widget = nullptr;
  auto create = operation<lib::CreateUnitFunction>(type, lib::kCreateUnit);
  if (!create || !parent) return;
  // The recreated unit is always created with WS_VISIBLE and without WS_DISABLED, whatever the
  // template's flags.
  c->unit = create(block.empty() ? nullptr : block.data(), static_cast<std::int32_t>(block.size()),
                   WS_CHILD | WS_VISIBLE, parent, static_cast<std::uint32_t>(c->tpl->id), nullptr,
                   geometry.x(), geometry.y(), geometry.width(), geometry.height(),
                   c->window->tpl->id, c->tpl->id, nullptr, 0);
  if (c->unit) c->hwnd = GetDlgItem(parent, c->tpl->id);
  if (QWidget* w = win32::widgetOf(c->hwnd)) c->widget = w;
}

}  // namespace detail

namespace lib {

using namespace detail;

// A null or already known pointer is ignored. The library gets runtimeNotify's address through
// messageEntry code 1 only after the lock is released.
void registerLibrary(const LibraryInfo* library) {
  if (!library) return;
  {
    std::lock_guard lock(gLibrariesMutex);
    for (const LibraryInfo* known : gLibraries)
      if (known == library) return;
    gLibraries.push_back(library);
  }
  if (library->messageEntry)
    library->messageEntry(1, reinterpret_cast<std::intptr_t>(&runtimeNotify), 0);
}

// Unknown codes return 0.
std::intptr_t runtimeNotify(std::int32_t code, std::intptr_t p1, std::intptr_t p2) {
  switch (code) {
    // p1 is the window id and p2 the unit id; later property calls on this component return empty
    // because unit is null.
    case kNotifyUnitGone:
      return uithread::callFor([&]() -> std::intptr_t {
        if (Component* c =
                findComponentAnywhere(static_cast<WindowId>(p1), static_cast<UnitId>(p2))) {
          c->unit = nullptr;
          c->hwnd = nullptr;
        }
        return 0;
      });
    case kNotifyGetUnit: {
      // Read before switching threads, since the lambda always runs on the UI thread. A missing
      // unit is fatal only for requests made on the UI thread; a worker gets 0.
      bool fromWorker = !uithread::isUiThread();
      return uithread::callFor([&]() -> std::intptr_t {
        Component* c =
            findComponent(findWindow(static_cast<WindowId>(p1)), static_cast<UnitId>(p2));
        if (!c || !c->unit) {
          if (!fromWorker) fatalError(kErrorNotLoaded, gbk("指定窗口或窗口组件不存在或尚未载入"));
          return 0;
        }
        return reinterpret_cast<std::intptr_t>(c->unit);
      });
    }
    case kNotifyAllocate: {
      if (p1 < 0) return 0;
      // Zeroed, with one spare byte so that p1 bytes of text always end with a terminator; p1 = 0
      // gives one byte.
      void* block = std::calloc(static_cast<std::size_t>(p1) + 1, 1);
      if (!block) fatalError(kErrorOutOfMemory, gbk("内存不足"));
      return reinterpret_cast<std::intptr_t>(block);
    }
    case kNotifyEvent: {
      auto* record = reinterpret_cast<TypedEventRecord*>(p1);
      if (!record) return 0;
      return uithread::callFor([&]() -> std::intptr_t {
        Component* c = findComponent(findWindow(record->windowId), record->unitId);
        if (!c) return 0;
        Event e;
        e.window = record->windowId;
        e.unit = record->unitId;
        // At most 12 arguments are passed. Bit i of byRef is set when bit 0 of argument i's state
        // is set; for example, arguments 0 and 2 by reference give 0b101.
        e.argCount = std::clamp(record->argCount, 0, 12);
        for (int i = 0; i < e.argCount; ++i) {
          e.args[i] = record->args[i].value;
          if (record->args[i].state & 1) e.byRef |= 1u << i;
        }
        // The event is named by its index as a decimal string. 0 means it was not raised; a return
        // value goes back as an int.
        if (!raiseComponent(c, std::to_string(record->eventIndex), e)) return 0;
        if (e.hasReturn) {
          record->hasReturn = 1;
          record->returnValue = e.returnValue;
          record->returnType = kArgInt;
        }
        return 1;
      });
    }
  }
  return 0;
}

// Returns {0, 0} for a null command. Each record carries the number, or for a text argument the
// pointer to the copied text. The command runs on the UI thread, with a WindowInUse for each
// component argument's window, taken from the low 32 bits of its number.
CommandArgRecord callCommand(CommandFunction command, std::initializer_list<CommandArg> args) {
  CommandArgRecord result{0, 0};
  if (!command) return result;
  std::vector<CommandArg> kept(args);  // texts stay alive for the call
  std::vector<CommandArgRecord> records;
  for (const CommandArg& a : kept) {
    CommandArgRecord r{a.number, a.type};
    if (a.type == kArgText) r.value = reinterpret_cast<std::intptr_t>(a.text.c_str());
    records.push_back(r);
  }
  uithread::call([&] {
    std::vector<std::unique_ptr<WindowInUse>> inUse;
    for (const CommandArg& a : kept)
      if (a.type == kArgComponent)
        inUse.push_back(std::make_unique<WindowInUse>(
            findWindow(static_cast<WindowId>(static_cast<std::uint32_t>(a.number)))));
    command(&result, static_cast<std::int32_t>(records.size()), records.data());
  });
  return result;
}

void* unitObject(WindowId window, UnitId unit) {
  return uithread::callFor([&]() -> void* {
    Component* c = findComponent(findWindow(window), unit);
    return c ? c->unit : nullptr;
  });
}

// Copies the unit's global memory block and frees it, so the caller owns the bytes; any missing
// piece gives empty bytes.
Bytes unitSettingsBlock(WindowId window, UnitId unit) {
  return uithread::callFor([&]() -> Bytes {
    Component* c = findComponent(findWindow(window), unit);
    if (!c || !c->unit) return {};
    auto blob = reinterpret_cast<GetPropertyBlobFunction>(
        c->tpl->unitType->interfaceFunction ? c->tpl->unitType->interfaceFunction(kGetPropertyBlob)
                                            : nullptr);
    if (!blob) return {};
    HGLOBAL block = blob(c->unit);
    if (!block) return {};
    auto* data = static_cast<const std::uint8_t*>(GlobalLock(block));
    Bytes out(data, data + GlobalSize(block));
    GlobalUnlock(block);
    GlobalFree(block);
    return out;
  });
}

}  // namespace lib
}  // namespace gui
