// The runtime's start in a process of its own, under the display settings a user's shell or a CI
// runner may leave: set but empty counts as not set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

extern char** environ;

namespace {

// A start and an end take well under a second; this leaves room for a machine many times slower
// and under the thread checker. A probe still running then is stopped.
constexpr auto kProbeBound = std::chrono::seconds(300);

struct Started {
  int status = -1;     // as waitpid gives it
  std::string output;  // the probe's standard output
  std::string errors;  // its standard error
};

// Called with the window's id while a probe run with --hold shows its window.
using WhileShown = std::function<void(unsigned long long window)>;

// Runs the probe with `args`, with this process's environment, where each of `names` is removed,
// or set to the value given. With `whileShown`, the probe holds its window until that returns.
Started runProbe(const std::vector<std::pair<const char*, std::optional<std::string>>>& names,
                 const std::vector<std::string>& args = {}, const WhileShown& whileShown = {}) {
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
  std::vector<std::string> argv = {START_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Child child = testsupport::startChild(argv, &env, true);
  if (child.pid < 0) return result;
  auto endInput = [&child] {
    if (child.toChild >= 0) close(child.toChild);
    child.toChild = -1;
  };
  if (!whileShown) endInput();
  // Both pipes as they fill, until the probe has closed both.
  pollfd fds[] = {{fileno(child.fromChild), POLLIN, 0}, {fileno(child.errorsFromChild), POLLIN, 0}};
  std::string* into[] = {&result.output, &result.errors};
  const auto end = std::chrono::steady_clock::now() + kProbeBound;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child.pid, SIGKILL);
      result.errors +=
          "(stopped: still running after " + std::to_string(kProbeBound.count()) + " s)\n";
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[256];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0)
        into[i]->append(buffer, static_cast<std::size_t>(n));
      else
        fds[i].fd = -1;
    }
    const std::size_t shown = result.output.find("shown ");
    if (child.toChild >= 0 && shown != std::string::npos &&
        result.output.find('\n', shown) != std::string::npos) {
      whileShown(std::stoull(result.output.substr(shown + 6)));
      endInput();
    }
  }
  endInput();
  std::fclose(child.fromChild);
  std::fclose(child.errorsFromChild);
  waitpid(child.pid, &result.status, 0);
  return result;
}

std::string describe(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "unset";
}

// A display name no X server holds: neither its socket nor its lock file is there.
std::string unheldDisplay() {
  for (int n = 87;; ++n) {
    const std::string number = std::to_string(n);
    if (access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) != 0 &&
        access(("/tmp/.X" + number + "-lock").c_str(), F_OK) != 0)
      return ":" + number;
  }
}

// The program cannot run without X: it ends with status 1 and one line that says how to give it a
// display, before Qt aborts the process for want of a platform.
void expectRefusedForWantOfX(const Started& s) {
  EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 1)
      << "status " << s.status << (WIFSIGNALED(s.status) ? " (signal)" : "");
  EXPECT_EQ(s.output, "");
  const bool oneLine =
      std::count(s.errors.begin(), s.errors.end(), '\n') == 1 && s.errors.ends_with("\n");
  EXPECT_TRUE(oneLine && s.errors.find("DISPLAY") != std::string::npos &&
              s.errors.find("Xwayland") != std::string::npos)
      << s.errors;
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

TEST(RuntimeStart, WithoutAnXDisplayEndsWithALineAndStatusOne) {
  // A Wayland desktop without its X server: every combination of DISPLAY and QT_QPA_PLATFORM
  // unset or empty, with and without the session type that makes Qt try Wayland first.
  for (int mask = 0; mask < 8; ++mask) {
    auto pick = [mask](int bit, const char* value) {
      return mask & bit ? std::optional<std::string>(value) : std::nullopt;
    };
    std::optional<std::string> display = pick(1, ""), platform = pick(2, ""),
                               session = pick(4, "wayland");
    SCOPED_TRACE("WAYLAND_DISPLAY \"wayland-0\", DISPLAY " + describe(display) +
                 ", QT_QPA_PLATFORM " + describe(platform) + ", XDG_SESSION_TYPE " +
                 describe(session));
    expectRefusedForWantOfX(runProbe({{"WAYLAND_DISPLAY", "wayland-0"},
                                      {"DISPLAY", display},
                                      {"QT_QPA_PLATFORM", platform},
                                      {"XDG_SESSION_TYPE", session}}));
  }

  // X asked for by name, with no display or one that no server holds. Qt skips the empty parts
  // of its list, and a name's options follow it after a colon.
  for (const char* platform : {"xcb", ";xcb", ":xcb", "XCB:"})
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(unheldDisplay())}) {
      SCOPED_TRACE("QT_QPA_PLATFORM \"" + std::string(platform) + "\", DISPLAY " +
                   describe(display));
      expectRefusedForWantOfX(
          runProbe({{"QT_QPA_PLATFORM", platform}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}}));
    }
}

// Some headless and kiosk set-ups start an X server that ends when its last client leaves. The
// program's start is then the only client: the server must still be there once it has started.
TEST(RuntimeStart, AServerThatEndsWithItsLastClientOutlivesTheStart) {
  int numbers[2];
  ASSERT_EQ(pipe(numbers), 0);
  const std::string fd = std::to_string(numbers[1]);
  const pid_t server = fork();
  if (server == 0) {
    close(numbers[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-terminate", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(numbers[1]);
  // The number comes once the server accepts clients; nothing when Xvfb cannot run.
  std::string number;
  for (char c; read(numbers[0], &c, 1) == 1 && c != '\n';) number += c;
  close(numbers[0]);
  if (number.empty()) {
    waitpid(server, nullptr, 0);
    GTEST_SKIP() << "Xvfb cannot run here";
  }
  const std::string display = ":" + number;

  bool viewable = false;
  Started s =
      runProbe({{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, {"--hold"},
               [&](unsigned long long window) {
                 // A client of the server now, while the probe still is.
                 xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
                 if (xcb_connection_has_error(c) == 0) {
                   auto* a = xcb_get_window_attributes_reply(
                       c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr);
                   viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
                   free(a);
                 }
                 xcb_disconnect(c);
               });
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << "status " << s.status << "\n"
                                                                 << s.errors;
  EXPECT_TRUE(s.output.starts_with("xcb\nshown ")) << s.output;
  EXPECT_TRUE(viewable) << "the probe's window is not on the screen of " << display;
}

// The thread checker must see both halves of every lock the runtime's X connection takes on the
// UI thread (the X libraries release some by tail calls from Qt's xcb plugin). One it believes
// still held when the display closes makes it fail its own check and hang the process once it
// hands that lock's node to a new lock, which the probe's many locks after the end bring about.
// Outside the checker the probe only ends normally.
TEST(RuntimeStart, NoLockOfTheXConnectionIsLeftHeldAtTheEnd) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  Started s = runProbe({{"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, {"--churn-locks"});
  EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << "status " << s.status << "\n"
                                                                 << s.errors;
  EXPECT_EQ(s.output, "xcb\n");
}
