#pragma once
// The support-library protocol, host side: a library describes itself in a LibraryInfo and
// registers it; the runtime then sends it message 1 with the notify callback, creates its
// components while loading windows (interface code 1), reads and writes their properties
// (codes 2, 4, 5, 6), calls its commands, and receives its notifications (2000, 2007, 2024,
// 2031).
//
// On 64-bit Linux every address that the original protocol carries in 32 bits is pointer-sized
// here: callback parameters are std::intptr_t, and the 8-byte value slots of the records hold an
// address whole.
//
// A component's window: the library creates it as a child of `parentWindow` with the child id
// `childId` (CreateWindowExA with that id as menu, or win32::attachWidget); the runtime finds it
// with GetDlgItem.

#include <cstdint>
#include <initializer_list>

#include "platform/gui/gui.h"

namespace gui::lib {

#pragma pack(push, 4)
struct CommandArgRecord {
  std::int64_t value;  // integer, boolean or text address; component: window id, unit id
  std::uint32_t type;  // kArg*; 0: an optional argument not passed
};
static_assert(sizeof(CommandArgRecord) == 12);

struct EventArgCell {
  std::int64_t value;
  std::uint32_t type;
  std::uint32_t state;  // bit 0: value is the address of a variable passed by reference
};
static_assert(sizeof(EventArgCell) == 16);

struct TypedEventRecord {
  std::int32_t windowId;
  std::int32_t unitId;
  std::int32_t eventIndex;
  std::int32_t argCount;
  EventArgCell args[12];
  std::int32_t hasReturn;
  std::int64_t returnValue;
  std::uint32_t returnType;
};
static_assert(sizeof(TypedEventRecord) == 224);
#pragma pack(pop)

// Data-type words of command arguments and return values.
inline constexpr std::uint32_t kArgNone = 0;
inline constexpr std::uint32_t kArgInt = 1;
inline constexpr std::uint32_t kArgBool = 2;
inline constexpr std::uint32_t kArgText = 3;
inline constexpr std::uint32_t kArgComponent = 4;

// One 32-bit value of a property exchange (pointer-sized here, so a text address fits).
union PropertyValue {
  std::int32_t intValue;
  std::int32_t boolValue;
  const char* text;
  std::int64_t raw;
};

using NotifyCallback = std::intptr_t (*)(std::int32_t code, std::intptr_t p1, std::intptr_t p2);
using MessageEntry = std::intptr_t (*)(std::int32_t message, std::intptr_t p1, std::intptr_t p2);
using InterfaceFunction = void* (*)(std::int32_t code);
using CommandFunction = void (*)(CommandArgRecord* result, std::int32_t argCount,
                                 CommandArgRecord* args);

// Interface operations by code.
using CreateUnitFunction = void* (*)(const std::uint8_t* data, std::int32_t size,
                                     std::uint32_t style, HWND parentWindow, std::uint32_t childId,
                                     HMENU menu, std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height, std::int32_t windowId,
                                     std::int32_t unitId, HWND designWindow,
                                     std::int32_t designMode);                      // code 1
using IsPropertyUsableFunction = std::int32_t (*)(void* unit, std::int32_t index);  // code 2
using SetPropertyFunction = std::int32_t (*)(void* unit, std::int32_t index, PropertyValue* value,
                                             const char** tip);  // code 4
using GetPropertyBlobFunction = HGLOBAL (*)(void* unit);         // code 5
using GetPropertyFunction = std::int32_t (*)(void* unit, std::int32_t index,
                                             PropertyValue* value);  // code 6

inline constexpr std::int32_t kCreateUnit = 1;
inline constexpr std::int32_t kIsPropertyUsable = 2;
inline constexpr std::int32_t kSetProperty = 4;
inline constexpr std::int32_t kGetPropertyBlob = 5;
inline constexpr std::int32_t kGetProperty = 6;

// Notification codes.
inline constexpr std::int32_t kNotifyUnitGone = 2000;
inline constexpr std::int32_t kNotifyGetUnit = 2007;
inline constexpr std::int32_t kNotifyAllocate = 2024;
inline constexpr std::int32_t kNotifyEvent = 2031;

enum class PropertyType { Int, Bool, PickList, Text };

struct PropertyInfo {
  const char* name;
  PropertyType type;
};

struct UnitTypeInfo {
  const char* name;         // GBK, the template's type name
  const char* englishName;  // also accepted in templates
  InterfaceFunction interfaceFunction;
  const PropertyInfo* properties;  // the type's own properties, runtime numbers 8 upward
  std::int32_t propertyCount;
  std::int32_t eventCount;
};

struct LibraryInfo {
  const char* name;
  const char* identifier;
  std::int32_t majorVersion, minorVersion, build;
  const UnitTypeInfo* unitTypes;
  std::int32_t unitTypeCount;
  MessageEntry messageEntry;
};

// Registers the library (the record must outlive the runtime) and sends it message 1 with the
// runtime's notify callback.
void registerLibrary(const LibraryInfo* library);

// The runtime's notify callback (also handed over by message 1).
std::intptr_t runtimeNotify(std::int32_t code, std::intptr_t p1, std::intptr_t p2);

// A command argument as the runtime passes it.
struct CommandArg {
  std::uint32_t type = kArgNone;
  std::int64_t number = 0;
  Text text;
  static CommandArg none() { return {}; }
  static CommandArg integer(std::int32_t v) { return {kArgInt, v, {}}; }
  static CommandArg boolean(bool v) { return {kArgBool, v ? 1 : 0, {}}; }
  static CommandArg string(Text v) { return {kArgText, 0, std::move(v)}; }
  static CommandArg component(WindowId window, UnitId unit) {
    return {kArgComponent,
            static_cast<std::int64_t>(static_cast<std::uint32_t>(window)) |
                (static_cast<std::int64_t>(static_cast<std::uint32_t>(unit)) << 32),
            {}};
  }
};
// Calls a library command on the UI thread with the arguments as CommandArgRecords (texts live
// until the call returns); the command's result record.
CommandArgRecord callCommand(CommandFunction command, std::initializer_list<CommandArg> args);

// The library's handle of a component (what its create operation returned), null when none.
void* unitObject(WindowId window, UnitId unit);
// The component's settings block through interface code 5, empty when it has none.
Bytes unitSettingsBlock(WindowId window, UnitId unit);

}  // namespace gui::lib
