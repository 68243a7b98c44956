#pragma once
// The web-browser support library "WEB浏览器": one component type, "互联网浏览器" (WebBrowser),
// and one command, NavigateCommand.
//
// Use: call registerBrowserLibrary() after gui::startRuntime() and before the window templates
// are loaded; a template then declares the component as
//   { "name": "互联网浏览器1", "type": "互联网浏览器", "id": 369182046, "x": 808, "y": 680,
//     "width": 120, "height": 48 }
// (optionally "settings": the base64 of a 24-byte settings block, and "events" by index "0"-"17"),
// and a handler navigates it with
//   gui::lib::callCommand(&NavigateCommand,
//                         {gui::lib::CommandArg::component(window, unit),
//                          gui::lib::CommandArg::string(url)});
// Its properties are the runtime's numbers 8-44 (gui::getProperty / gui::setProperty).

#include <cstdint>

#include "platform/gui/library.h"

// Registers the library with the GUI runtime (once; later calls do nothing).
void registerBrowserLibrary();

// The library's entry points, as the runtime calls them.
std::intptr_t OnRuntimeMessage(std::int32_t message, std::intptr_t param1, std::intptr_t param2);
void* GetBrowserInterface(std::int32_t code);
// Arguments: component, address text, flags (optional), target frame (optional), headers
// (optional).
void NavigateCommand(gui::lib::CommandArgRecord* result, std::int32_t argumentCount,
                     gui::lib::CommandArgRecord* arguments);
