#pragma once
// A small support library for the runtime's host side: one component type "测试组件" with an
// integer, a text and a boolean property, one event and one command.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/library.h"

namespace guitest {

struct TestUnit {
  std::int32_t windowId = 0, unitId = 0;
  std::int32_t number = 0;
  std::string text;
  std::int32_t flag = 0;
  HWND hwnd = nullptr;
};

struct TestLibraryLog {
  gui::lib::NotifyCallback callback = nullptr;
  std::vector<std::uint8_t> settings;  // as the last creation received them
  int x = 0, y = 0, width = 0, height = 0;
  std::uint32_t style = 0, childId = 0;
  HWND parent = nullptr;
  TestUnit* lastUnit = nullptr;
  std::vector<std::pair<std::int32_t, std::int32_t>> goneNotices;  // code 2000 sent
  std::vector<gui::lib::CommandArgRecord> commandArgs;
  std::string commandText;
  void* commandUnit = nullptr;
};

TestLibraryLog& testLibrary();
void registerTestLibrary();
void testCommand(gui::lib::CommandArgRecord* result, std::int32_t argCount,
                 gui::lib::CommandArgRecord* args);
// Fires event 0 of the unit with an integer by value and an integer variable by reference;
// the notify result.
std::intptr_t fireTestEvent(TestUnit* unit, std::int32_t byValue, std::int32_t* byRef,
                            gui::lib::TypedEventRecord* record);

}  // namespace guitest
