#pragma once
// Shared by the GUI runtime's tests: a template with every component type, a recording of the
// events that reached their handlers, and an event pump.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <string>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/gui/gui.h"
#include "tests/support/must_come.h"

namespace guitest {

inline constexpr gui::WindowId kMain = 1001;
inline constexpr gui::UnitId kMainUnit = 2001;
inline constexpr gui::WindowId kSecond = 1002;
inline constexpr gui::UnitId kSecondUnit = 2002;
inline constexpr gui::WindowId kModal = 1003;
inline constexpr gui::UnitId kModalUnit = 2003;

inline constexpr gui::UnitId kLabel = 10, kPicture = 11, kShape = 12, kInnerPicture = 13,
                             kList = 14, kKitWindow = 15, kKitButton = 16, kKitLabel = 17,
                             kSlider = 18, kUnit = 19;

// GBK text from a UTF-8 literal.
inline Text gbk(const char* utf8) {
  return cp::wideToGbk(cp::utf8ToWide(utf8));
}

// Events that reached a handler, as "handler:arg0,arg1".
std::vector<std::string>& eventLog();
// Per-test extra behaviour of a handler, by name.
void onHandler(const std::string& name, std::function<void(gui::Event&)> extra);

// Starts the runtime (once per process), registers the test library and the handlers, and
// loads the test template.
void setUpRuntime();

// Pumps the UI thread's events until `done` holds or `ms` have passed.
bool pumpUntil(const std::function<bool()>& done, int ms = testsupport::kMustComeMs);

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace guitest
