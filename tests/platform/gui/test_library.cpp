/*
 * Implements the test support library as the runtime's library interface sees it.
 * registerTestLibrary hands over a static description with one component type, and that type's
 * interface function maps codes to the create, property and blob functions below. The runtime's
 * message 1 passes a notify callback, which notify() uses for every call back into the runtime.
 * Each component is a heap TestUnit tied to its window through GWLP_USERDATA and freed when that
 * window gets WM_NCDESTROY. Creation and the command record what they receive in the static
 * TestLibraryLog for the tests to check.
 */
#include "tests/platform/gui/test_library.h"

#include <cstring>

#include "platform/codepage/codepage.h"

namespace guitest {
namespace {

using namespace gui::lib;

// Returns 0 while message 1 has not yet stored a callback.
std::intptr_t notify(std::int32_t code, std::intptr_t p1, std::intptr_t p2) {
  auto cb = testLibrary().callback;
  return cb ? cb(code, p1, p2) : 0;
}

// WM_NCDESTROY is the last message a window receives, so the unit is freed there. The notice is
// sent after the delete and carries only the ids copied before it.
LRESULT unitWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* unit = reinterpret_cast<TestUnit*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY && unit) {
    std::int32_t w = unit->windowId, u = unit->unitId;
    delete unit;
    testLibrary().lastUnit = nullptr;
    testLibrary().goneNotices.push_back({w, u});
    notify(kNotifyUnitGone, w, u);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Records the creation arguments and builds a TestUnit whose number comes from bytes 4 to 7 of the
// settings block. For {1,0,0,0,7,0,0,0} that number is 7. It then creates a TestUnitWindow child
// with childId as its control id. A null data pointer, or a size of 0 or less, records an empty
// block.
void* createUnit(const std::uint8_t* data, std::int32_t size, std::uint32_t style, HWND parent,
                 std::uint32_t childId, HMENU, std::int32_t x, std::int32_t y, std::int32_t width,
                 std::int32_t height, std::int32_t windowId, std::int32_t unitId, HWND,
                 std::int32_t) {
  TestLibraryLog& log = testLibrary();
  log.settings.assign(data, data + (data && size > 0 ? size : 0));
  log.x = x, log.y = y, log.width = width, log.height = height;
  log.style = style, log.childId = childId, log.parent = parent;
  auto* unit = new TestUnit;
  unit->windowId = windowId;
  unit->unitId = unitId;
  // A block shorter than 8 bytes leaves number at 0.
  if (log.settings.size() >= 8) std::memcpy(&unit->number, &log.settings[4], 4);
  HWND hwnd = CreateWindowExA(0, "TestUnitWindow", "", style, x, y, width, height, parent,
                              reinterpret_cast<HMENU>(static_cast<std::intptr_t>(childId)),
                              GetModuleHandleA(""), nullptr);
  // If the window cannot be made, the unit is freed and null is returned, and lastUnit keeps its
  // earlier value.
  if (!hwnd) {
    delete unit;
    return nullptr;
  }
  unit->hwnd = hwnd;
  // unitWindowProc finds the unit to free through the pointer stored here.
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(unit));
  log.lastUnit = unit;
  return unit;
}

std::int32_t usable(void* unit, std::int32_t) {
  return unit ? 1 : 0;
}

// Indexes 0, 1 and 2 set number, text and flag, and other indexes change nothing. A null text is
// stored as empty. A given hint is cleared, and 0 is returned either way.
std::int32_t setProperty(void* u, std::int32_t index, PropertyValue* value, const char** tip) {
  auto* unit = static_cast<TestUnit*>(u);
  if (!unit) return 0;
  if (tip) *tip = nullptr;
  if (index == 0) unit->number = value->intValue;
  if (index == 1) unit->text = value->text ? value->text : "";
  if (index == 2) unit->flag = value->boolValue;
  return 0;
}

// Indexes above 2 give 0 and fill nothing. The text pointer points into the unit's string, so it
// stays valid only until the text changes or the unit is freed.
std::int32_t getProperty(void* u, std::int32_t index, PropertyValue* value) {
  auto* unit = static_cast<TestUnit*>(u);
  if (!unit || index > 2) return 0;
  if (index == 0) value->intValue = unit->number;
  if (index == 1) value->text = unit->text.c_str();
  if (index == 2) value->boolValue = unit->flag;
  return 1;
}

// Builds the 8-byte movable block with version 1, then number. This is the layout createUnit
// reads, so saving and then creating gives back the same number.
HGLOBAL propertyBlob(void* u) {
  auto* unit = static_cast<TestUnit*>(u);
  if (!unit) return nullptr;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
  std::int32_t version = 1;
  std::memcpy(p, &version, 4);
  std::memcpy(p + 4, &unit->number, 4);
  GlobalUnlock(block);
  return block;
}

// Codes not listed give null.
void* interfaceFunction(std::int32_t code) {
  switch (code) {
    case kCreateUnit:
      return reinterpret_cast<void*>(&createUnit);
    case kIsPropertyUsable:
      return reinterpret_cast<void*>(&usable);
    case kSetProperty:
      return reinterpret_cast<void*>(&setProperty);
    case kGetPropertyBlob:
      return reinterpret_cast<void*>(&propertyBlob);
    case kGetProperty:
      return reinterpret_cast<void*>(&getProperty);
  }
  return nullptr;
}

// Only message 1 is handled. Its first parameter is the runtime's notify callback, kept for
// notify(). Any other message answers -1.
std::intptr_t messageEntry(std::int32_t message, std::intptr_t p1, std::intptr_t) {
  if (message != 1) return -1;
  testLibrary().callback = reinterpret_cast<NotifyCallback>(p1);
  return 0;
}

// A property's position in this table is the index that setProperty and getProperty test: 0 for
// the number, 1 for the text, 2 for the flag.
const PropertyInfo kProperties[] = {
    {"Number", PropertyType::Int}, {"Text", PropertyType::Text}, {"Flag", PropertyType::Bool}};

}  // namespace

TestLibraryLog& testLibrary() {
  static TestLibraryLog log;
  return log;
}

void registerTestLibrary() {
  // The type name is handed over in GBK, converted from UTF-8 through wide characters. It is
  // static, so the pointer stored in types stays valid after this call.
  static const std::string typeName = cp::wideToGbk(cp::utf8ToWide("测试组件"));
  static const UnitTypeInfo types[] = {
      {typeName.c_str(), "TestUnit", &interfaceFunction, kProperties, 3, 1}};
  static const LibraryInfo library = {"test", "0123", 1, 0, 1, types, 1, &messageEntry};
  // The class must be registered before any component is created, because createUnit makes windows
  // of this class name.
  static WNDCLASSA cls{};
  cls.lpfnWndProc = &unitWindowProc;
  cls.lpszClassName = "TestUnitWindow";
  RegisterClassA(&cls);
  registerLibrary(&library);
}

// Expects argCount of at least 1, with args[0] being the component argument.
void testCommand(CommandArgRecord* result, std::int32_t argCount, CommandArgRecord* args) {
  TestLibraryLog& log = testLibrary();
  log.commandArgs.assign(args, args + argCount);
  std::int64_t component = args[0].value;
  log.commandUnit = reinterpret_cast<void*>(
      notify(kNotifyGetUnit, static_cast<std::int32_t>(component & 0xFFFFFFFF),
             static_cast<std::int32_t>(component >> 32)));
  log.commandText = argCount > 1 && args[1].type == kArgText
                        ? reinterpret_cast<const char*>(static_cast<std::intptr_t>(args[1].value))
                        : "";
  // The result text comes from the runtime's heap, as a library hands texts over.
  auto* copy = reinterpret_cast<char*>(notify(kNotifyAllocate, 3, 0));
  // Three bytes hold "ok" and its terminating zero.
  std::memcpy(copy, "ok", 3);
  result->value = reinterpret_cast<std::intptr_t>(copy);
  result->type = kArgText;
}

std::intptr_t fireTestEvent(TestUnit* unit, std::int32_t byValue, std::int32_t* byRef,
                            TypedEventRecord* record) {
  // Zeroing leaves the return fields at 0 unless the runtime sets them. State 1 on args[1] marks
  // it as the argument passed by reference.
  std::memset(record, 0, sizeof *record);
  record->windowId = unit->windowId;
  record->unitId = unit->unitId;
  record->eventIndex = 0;
  record->argCount = 2;
  record->args[0].value = byValue;
  record->args[1].value = reinterpret_cast<std::intptr_t>(byRef);
  record->args[1].state = 1;
  return notify(kNotifyEvent, reinterpret_cast<std::intptr_t>(record), 0);
}

}  // namespace guitest
