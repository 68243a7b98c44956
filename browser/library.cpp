/*
 * Declares the web-browser library to the GUI runtime: its 37-entry property table, the entry
 * points the runtime calls and the navigate command. registerBrowserLibrary builds static GBK
 * names and a library record pointing at the type table, GetBrowserInterface and OnRuntimeMessage.
 * The runtime then looks up each per-unit operation by code through GetBrowserInterface, and hands
 * over its notify callback through OnRuntimeMessage. NavigateCommand unpacks the runtime's
 * argument records and calls Navigate on the component's view.
 */
#include <string>

#include "browser/browser.h"
#include "browser/view_html.h"
#include "platform/codepage/codepage.h"

namespace {

using gui::lib::PropertyInfo;
using gui::lib::PropertyType;

// Runtime numbers 8-44, in order.
const PropertyInfo kProperties[] = {
    {"BorderStyle", PropertyType::PickList},
    {"Silent", PropertyType::Bool},
    {"Offline", PropertyType::Bool},
    {"RegisterAsDropTarget", PropertyType::Bool},
    {"RegisterAsBrowser", PropertyType::Bool},
    {"AddressBar", PropertyType::Bool},
    {"FullScreen", PropertyType::Bool},
    {"MenuBar", PropertyType::Bool},
    {"HiddenFlag", PropertyType::Bool},
    {"StatusBar", PropertyType::Bool},
    {"TheaterMode", PropertyType::Bool},
    {"ToolBar", PropertyType::Bool},
    {"BrowserVisible", PropertyType::Bool},
    {"Busy", PropertyType::Bool},
    {"TopLevelContainer", PropertyType::Bool},
    {"ReadyState", PropertyType::Int},
    {"FullName", PropertyType::Text},
    {"LocationURL", PropertyType::Text},
    {"LocationName", PropertyType::Text},
    {"DocumentType", PropertyType::Text},
    {"EditMode", PropertyType::Bool},
    {"FontName", PropertyType::Text},
    {"FontSize", PropertyType::Int},
    {"ForeColor", PropertyType::Int},
    {"BackColor", PropertyType::Int},
    {"Bold", PropertyType::Bool},
    {"Italic", PropertyType::Bool},
    {"Underline", PropertyType::Bool},
    {"StrikeThrough", PropertyType::Bool},
    {"Superscript", PropertyType::Bool},
    {"Subscript", PropertyType::Bool},
    {"OverWrite", PropertyType::Bool},
    {"CanPaste", PropertyType::Bool},
    {"CanCopy", PropertyType::Bool},
    {"CanCut", PropertyType::Bool},
    {"CanRedo", PropertyType::Bool},
    {"CanUndo", PropertyType::Bool},
};
// The count must match the 37 passed in registerBrowserLibrary and the indexes 0-36 used in
// properties.cpp; index i is runtime number i + 8.
static_assert(std::size(kProperties) == 37);

// Converts UTF-8 source text to GBK, the encoding the library names are handed to the runtime in.
std::string gbk(const char* utf8) {
  return cp::wideToGbk(cp::utf8ToWide(utf8));
}

// A text argument carries its pointer as an integer in value; it is cast back through intptr_t.
const char* argText(const gui::lib::CommandArgRecord& a) {
  return reinterpret_cast<const char*>(static_cast<std::intptr_t>(a.value));
}

}  // namespace

std::intptr_t OnRuntimeMessage(std::int32_t message, std::intptr_t param1, std::intptr_t) {
  // Only message 1 is handled: param1 is the runtime's notify callback. Any other message returns
  // -1.
  if (message != 1) return -1;
  SetRuntimeCallback(reinterpret_cast<gui::lib::NotifyCallback>(param1));
  return 0;
}

void* GetBrowserInterface(std::int32_t code) {
  // Returns the function for each known code as a void pointer; unknown codes give null.
  switch (code) {
    case gui::lib::kCreateUnit:
      return reinterpret_cast<void*>(&CreateBrowserUnit);
    case gui::lib::kIsPropertyUsable:
      return reinterpret_cast<void*>(&IsBrowserPropertyUsable);
    case gui::lib::kSetProperty:
      return reinterpret_cast<void*>(&SetBrowserProperty);
    case gui::lib::kGetPropertyBlob:
      return reinterpret_cast<void*>(&GetBrowserPropertyBlob);
    case gui::lib::kGetProperty:
      return reinterpret_cast<void*>(&GetBrowserProperty);
    default:
      return nullptr;
  }
}

void NavigateCommand(gui::lib::CommandArgRecord*, std::int32_t argumentCount,
                     gui::lib::CommandArgRecord* arguments) {
  // Without at least the component record there is nothing to navigate.
  if (!arguments || argumentCount < 1) return;
  // A caller may hand over fewer than five records: the missing ones count as not passed.
  gui::lib::CommandArgRecord none{0, gui::lib::kArgNone};
  auto arg = [&](int i) -> const gui::lib::CommandArgRecord& {
    return i < argumentCount ? arguments[i] : none;
  };
  // The 64-bit value packs two 32-bit numbers: the low half goes to GetUnitObject first and the
  // high half second, so 0x0000000200000005 gives 5 and 2.
  std::int64_t component = arguments[0].value;
  CViewHtml* view = GetUnitObject(static_cast<std::int32_t>(component & 0xFFFFFFFF),
                                  static_cast<std::int32_t>(component >> 32));
  if (!view) return;  // a worker's call on a window that has gone
  // A non-text address becomes the empty string. Flags use the value of any record with a nonzero
  // type. Frame and headers stay null unless given as text.
  const char* url = arg(1).type == gui::lib::kArgText ? argText(arg(1)) : "";
  DWORD flags = arg(2).type ? static_cast<DWORD>(arg(2).value) : 0;
  const char* targetFrame = arg(3).type == gui::lib::kArgText ? argText(arg(3)) : nullptr;
  const char* headers = arg(4).type == gui::lib::kArgText ? argText(arg(4)) : nullptr;
  view->Navigate(url, flags, targetFrame, headers, nullptr, 0);
}

void registerBrowserLibrary() {
  // Static, so each name is converted once and its c_str stays valid for the process; the tables
  // below hold raw pointers into these strings.
  static const std::string libraryName = gbk("WEB浏览器");
  static const std::string typeName = gbk("互联网浏览器");
  static const gui::lib::UnitTypeInfo types[] = {
      {typeName.c_str(), "WebBrowser", &GetBrowserInterface, kProperties, 37, 18}};
  static const gui::lib::LibraryInfo library = {
      libraryName.c_str(), "F600363078DE49c5B10AF62C7A13B37E", 2, 0, 2, types, 1,
      &OnRuntimeMessage};
  // Hands the runtime the static record; a repeated call passes the same record again.
  gui::lib::registerLibrary(&library);
}
