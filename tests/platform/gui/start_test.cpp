// The runtime's start in a process of its own, under the display settings a user's shell or a CI
// runner may leave: set but empty counts as not set.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace {

struct Started {
  int status = -1;     // as waitpid gives it
  std::string output;  // the probe's standard output
};

// Runs the probe with this process's environment, where each of `names` is removed, or set to the
// value given.
Started runProbe(const std::vector<std::pair<const char*, std::optional<std::string>>>& names) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : names)
      replaced |= entry.rfind(std::string(name) + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : names)
    if (value) env.push_back(std::string(name) + "=" + *value);

  Started result;
  testsupport::Child child = testsupport::startChild({START_PROBE}, &env);
  if (child.pid < 0) return result;
  close(child.toChild);
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, child.fromChild)) > 0)
    result.output.append(buffer, n);
  std::fclose(child.fromChild);
  waitpid(child.pid, &result.status, 0);
  return result;
}

std::string describe(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "unset";
}

}  // namespace

TEST(RuntimeStart, WithoutADisplayRunsOffscreenAndEndsNormally) {
  // Every combination of the three names unset or set but empty.
  for (int mask = 0; mask < 8; ++mask) {
    auto pick = [mask](int bit) {
      return mask & bit ? std::optional<std::string>("") : std::nullopt;
    };
    std::optional<std::string> display = pick(1), wayland = pick(2), platform = pick(4);
    SCOPED_TRACE("DISPLAY " + describe(display) + ", WAYLAND_DISPLAY " + describe(wayland) +
                 ", QT_QPA_PLATFORM " + describe(platform));
    Started s = runProbe(
        {{"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland}, {"QT_QPA_PLATFORM", platform}});
    EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << "status " << s.status;
    EXPECT_EQ(s.output, "offscreen\n");
  }
}

TEST(RuntimeStart, APlatformOrADisplayTheUserGaveIsKept) {
  Started chosen = runProbe(
      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "minimal"}});
  EXPECT_TRUE(WIFEXITED(chosen.status) && WEXITSTATUS(chosen.status) == 0)
      << "status " << chosen.status;
  EXPECT_EQ(chosen.output, "minimal\n");

  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  Started onDisplay = runProbe({{"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
  EXPECT_TRUE(WIFEXITED(onDisplay.status) && WEXITSTATUS(onDisplay.status) == 0)
      << "status " << onDisplay.status;
  EXPECT_EQ(onDisplay.output, "xcb\n");
}
