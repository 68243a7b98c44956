/*
 * Drives the runtime's support-library host through the test library, and covers each step of a
 * component's life. It creates the component when a window loads, reads its properties and saves
 * them back, and delivers an event record to a bound handler. It also calls a command with
 * argument records, sends the gone notice when the window is destroyed, and ends the process on a
 * unit request for a window that is not loaded. testLibrary() is one static log that the library's
 * functions write and these tests read. Entries left by earlier tests stay in it.
 */
#include <cstdlib>
#include <cstring>

#include "platform/gui/library.h"
#include "platform/win32/qt_bridge.h"
#include "tests/platform/gui/gui_fixture.h"
#include "tests/platform/gui/test_library.h"

using namespace guitest;
using namespace gui::lib;

class LibraryTest : public GuiTest {};

TEST_F(LibraryTest, ComponentIsCreatedWithSettingsAndGeometry) {
  ASSERT_NE(testLibrary().callback, nullptr);  // message 1 handed the callback over
  ASSERT_TRUE(gui::loadWindow(kMain));
  TestLibraryLog& log = testLibrary();
  // The block reads as two 32-bit integers: version 1, then the number 7, which createUnit copies
  // from offset 4 into the unit.
  EXPECT_EQ(log.settings, (std::vector<std::uint8_t>{1, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(log.x, 530);
  EXPECT_EQ(log.y, 8);
  EXPECT_EQ(log.width, 60);
  EXPECT_EQ(log.height, 40);
  EXPECT_EQ(log.childId, static_cast<std::uint32_t>(kUnit));
  EXPECT_EQ(log.parent, gui::windowHandle(kMain, kMainUnit));
  EXPECT_TRUE(log.style & WS_CHILD);
  ASSERT_NE(log.lastUnit, nullptr);
  EXPECT_EQ(unitObject(kMain, kUnit), log.lastUnit);
  // The runtime found the component's window; the common properties act on it.
  EXPECT_EQ(gui::windowHandle(kMain, kUnit), log.lastUnit->hwnd);
  EXPECT_EQ(gui::getProperty(kMain, kUnit, gui::kLeft).toInt(), 530);
  // The integer came from the settings block; code 5 saves it back.
  EXPECT_EQ(gui::getProperty(kMain, kUnit, 8).toInt(), 7);
  // Reading the settings back after setting 9 shows the block that propertyBlob builds: version 1,
  // then the new number.
  gui::setProperty(kMain, kUnit, 8, 9);
  EXPECT_EQ(unitSettingsBlock(kMain, kUnit), (Bytes{1, 0, 0, 0, 9, 0, 0, 0}));
  // A property the library does not read gives the empty value.
  EXPECT_TRUE(gui::getProperty(kMain, kUnit, 20).isEmpty());
}

TEST_F(LibraryTest, EventRecordReachesTheBoundHandler) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  // The handler writes 55 through the address that fireTestEvent put in args[1] and marked with
  // state 1.
  onHandler("unitEvent", [](gui::Event& e) {
    ASSERT_EQ(e.argCount, 2);
    EXPECT_EQ(e.byRef, 2u);  // the second argument is by reference
    *reinterpret_cast<std::int32_t*>(static_cast<std::intptr_t>(e.args[1])) = 55;
    e.setReturn(0);
  });
  std::int32_t variable = 1;
  TypedEventRecord record;
  // The result is what the runtime's callback returned. The handler's write and its setReturn(0)
  // come back through variable and the record's return fields.
  EXPECT_EQ(fireTestEvent(testLibrary().lastUnit, 42, &variable, &record), 1);
  EXPECT_EQ(variable, 55);
  std::int32_t hasReturn = record.hasReturn;
  EXPECT_EQ(hasReturn, 1);
  std::int64_t returned = record.returnValue;  // a packed field: copied before comparing
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(eventLog().back().rfind("unitEvent:42,", 0), 0u);

  // No handler bound: dropped, nothing filled.
  onHandler("unitEvent", nullptr);
  gui::registerHandler("unitEvent", [] {});
  // Zeroing the record means hasReturn can only become 1 if the runtime fills it. kSecond names no
  // component, so the call returns 0.
  std::memset(&record, 0, sizeof record);
  record.windowId = kMain;
  record.unitId = kSecond;  // no such component
  EXPECT_EQ(runtimeNotify(kNotifyEvent, reinterpret_cast<std::intptr_t>(&record), 0), 0);
  hasReturn = record.hasReturn;
  EXPECT_EQ(hasReturn, 0);
}

TEST_F(LibraryTest, CommandGetsItsArgumentRecordsAndTheUnit) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  // Argument 0 carries the window and unit ids in one 64-bit value. testCommand splits it into the
  // low and high 32 bits to ask the runtime for the unit.
  CommandArgRecord result = callCommand(
      &testCommand, {CommandArg::component(kMain, kUnit), CommandArg::string("http://x/"),
                     CommandArg::none(), CommandArg::none(), CommandArg::none()});
  TestLibraryLog& log = testLibrary();
  ASSERT_EQ(log.commandArgs.size(), 5u);
  std::uint32_t componentType = log.commandArgs[0].type;
  EXPECT_EQ(componentType, kArgComponent);
  EXPECT_EQ(log.commandText, "http://x/");
  for (int i = 2; i < 5; ++i) {
    std::uint32_t type = log.commandArgs[i].type;  // packed fields: copied before comparing
    std::int64_t value = log.commandArgs[i].value;
    EXPECT_EQ(type, kArgNone);
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(log.commandUnit, log.lastUnit);  // code 2007
  // The result text came from code 2024.
  auto* text = reinterpret_cast<char*>(static_cast<std::intptr_t>(result.value));
  EXPECT_STREQ(text, "ok");
  // The result text is the caller's to release, and the test releases it with std::free.
  std::free(text);
}

TEST_F(LibraryTest, DestroyingTheWindowSendsTheGoneNotice) {
  ASSERT_TRUE(gui::loadWindow(kMain));
  // The log is shared by all tests, so it is cleared to count only the notice from this
  // destruction.
  testLibrary().goneNotices.clear();
  gui::destroyWindow(kMain, kMainUnit);
  // The window goes only once events are processed, so the notices are read after pumping until it
  // reports unloaded.
  ASSERT_TRUE(pumpUntil([] { return !gui::isWindowLoaded(kMain, kMainUnit); }));
  EXPECT_EQ(testLibrary().goneNotices,
            (std::vector<std::pair<std::int32_t, std::int32_t>>{{kMain, kUnit}}));
}

TEST_F(LibraryTest, UnitOfAWindowThatIsNotLoadedIsFatal) {
  // The threadsafe death-test style runs the test binary again in the child, which a process with
  // a running GUI thread needs. The child must exit with 255 and print the given message.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runtimeNotify(kNotifyGetUnit, kSecond, kUnit), ::testing::ExitedWithCode(255),
              "指定窗口或窗口组件不存在或尚未载入");
}
