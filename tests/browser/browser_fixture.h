#pragma once
// The browser component inside a runtime window, a loopback page server, and a record of the
// component's events as its handlers saw them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser.h"
#include "browser/view_html.h"
#include "platform/gui/gui.h"
#include "tests/support/must_come.h"

namespace browsertest {

inline constexpr gui::WindowId kWindow = 3001;
inline constexpr gui::UnitId kWindowUnit = 3002;
inline constexpr gui::UnitId kBrowser = 369182046;

struct Fired {
  int index = 0;
  int argCount = 0;
  std::int64_t args[12] = {};
  std::uint32_t byRef = 0;
  std::vector<std::string> texts;  // by-reference texts, read while the handler ran
};

std::vector<Fired>& fired();
// Per-test behaviour of the event handlers (after the event is recorded).
void onEvent(std::function<void(int index, gui::Event& e)> react);
// Code-2000 notices the runtime received.
std::vector<std::pair<std::intptr_t, std::intptr_t>>& goneNotices();

bool pumpUntil(const std::function<bool()>& done, int ms = testsupport::kMustComeMs);
// The first recorded event of that index (with a text containing `text`, when given).
const Fired* findEvent(int index, const std::string& text = {});
int countEvents(int index);

// The loopback server of tests/browser/pages plus files a test adds.
struct PageServer {
  static void start();
  static std::string url(const std::string& path);
  static std::vector<std::string> requests();
  static std::string root();
};

class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // With extra request header lines ("Name: value") when `headers` is not empty.
  void navigate(const std::string& url, const std::string& headers = {});
  CViewHtml* view = nullptr;
};

}  // namespace browsertest
