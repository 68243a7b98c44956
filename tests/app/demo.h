#pragma once
// The demo service (test variant) for the program's tests: started once per test process,
// before any request, with the program's settings pointed at it; its request log and failure
// rules; and a pump that keeps the UI thread serving workers while a test waits.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tests/support/must_come.h"

namespace demo {

struct Request {
  std::string method, host, target, body;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;  // first of that name, any case; "" if none
};

// Starts the service and the GUI runtime once; sets QUAVIMO_CONNECT_TO and QUAVIMO_CA_FILE.
void ensureStarted();
int httpPort();

std::vector<Request> log();
void clearLog();
// POST /__fail with a rule (JSON text); DELETE /__fail.
void addFailure(const std::string& ruleJson);
void clearFailures();
// The feed's cycle, restarted; empty: the catalogue's order.
void pinFeed(const std::vector<std::string>& ids);

// The bound of a wait for something that must come (tests/support/must_come.h).
constexpr int kMustComeMs = testsupport::kMustComeMs;

// Pumps the UI thread until `done` holds or `ms` pass; true when it held.
bool pumpUntil(const std::function<bool()>& done, int ms = kMustComeMs);
// Runs `routine` as a next-video request and pumps until every request has ended.
void runRequest(std::function<void()> routine);

// Each test starts from the program's state after its start, whatever ran before it in the
// process: its globals made anew, its main window freshly loaded (without the player and without
// a first request: the tests drive the runs), the service's rules, feed and log reset.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  static Text label(int id);
};

// GBK text of a UTF-8 literal, and back.
Text gbk(const std::string& utf8);
std::string utf8(const Text& gbkText);

}  // namespace demo
