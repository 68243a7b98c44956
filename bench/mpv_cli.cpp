/*
 * Starts an idle mpv child process, connects to its JSON IPC socket and times a loadfile until mpv
 * reports that playback restarted. x11Window supplies an X window for mpv to draw into, and every
 * window comes from one xcb connection kept for the whole run. Without a window, mpv gets a null
 * video output. The constructor spawns mpv and retries the socket connect, load drains stale
 * events before sending commands and scanning the replies, and the destructor asks mpv to quit,
 * escalates to signals, then removes the socket file.
 */
#include "bench/mpv_cli.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/mediaplayer/mediaplayer.h"

// Passed to posix_spawnp so mpv inherits this process's environment, DISPLAY included.
extern char** environ;

namespace benchmpv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Elapsed time as a double from the steady clock, so wall-clock changes cannot skew a timing; 250
// ms reads as 0.25.
double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

unsigned long x11Window(int width, int height) {
  if (!benchmpv::hasDisplay()) return 0;
  // The lambda runs once, on the first call that has a display; every later window, of any size,
  // is made on this same connection.
  static xcb_connection_t* c = [] {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    return conn;  // stays open for the whole run: closing it would destroy the windows
  }();
  // Checked on every call, so once the connection is in an error state every later call also
  // returns 0.
  if (xcb_connection_has_error(c)) return 0;
  // The window is created on the first screen, as a child of its root at 0,0, with no border, the
  // root visual and no attribute values.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0,
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c, w);
  // The flush sends the create and map requests before the id is handed to mpv.
  xcb_flush(c);
  return static_cast<unsigned long>(w);
}

MpvProcess::MpvProcess(unsigned long wid, const std::vector<std::string>& audioArgs) {
  // The pid plus this counter gives each instance its own socket path, for example
  // /tmp/bench-mpv-4242-0.sock and then -1. Being atomic, simultaneous constructions still get
  // different numbers.
  static std::atomic<int> serial{0};
  socketPath_ =
      "/tmp/bench-mpv-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".sock";
  // --idle=yes keeps mpv running with no file so that load can be sent later. --no-config keeps
  // user settings out of the measurement.
  std::vector<std::string> args = {"mpv",
                                   "--no-config",
                                   "--no-terminal",
                                   "--idle=yes",
                                   "--ytdl=no",
                                   "--osc=no",
                                   "--input-ipc-server=" + socketPath_};
  // Caller flags come after the fixed ones; the default is --ao=null.
  args.insert(args.end(), audioArgs.begin(), audioArgs.end());
  if (wid) {
    args.push_back(std::string("--vo=") + mediaplayer::videoOutputs());
    args.push_back("--gpu-sw=no");
    args.push_back("--gpu-context=x11egl");
    args.push_back("--wid=" + std::to_string(wid));
  } else {
    args.push_back("--vo=null");
  }
  std::vector<char*> argv;
  // argv points into the strings in args, so args must outlive the spawn call; the trailing
  // nullptr is the terminator exec-style argv needs.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // On failure pid_ is 0 and fd_ stays -1, so ok() is false and the destructor signals nothing.
  if (posix_spawnp(&pid_, "mpv", nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = 0;
    return;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most sizeof sun_path - 1 bytes, so the zeroed last byte stays a terminator.
  socketPath_.copy(addr.sun_path, sizeof addr.sun_path - 1);
  auto deadline = Clock::now() + 10s;
  // mpv creates the socket some time after it starts, so the connect is retried every 2 ms for up
  // to 10 s. If it times out, fd_ stays -1 while the child still runs.
  while (Clock::now() < deadline) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
    close(fd_);
    fd_ = -1;
    std::this_thread::sleep_for(2ms);
  }
}

MpvProcess::~MpvProcess() {
  if (fd_ >= 0) {
    // The first attempt is a polite quit over IPC.
    send(R"({"command":["quit"]})"
         "\n");
    close(fd_);
  }
  if (pid_ > 0) {
    // Under some hosts mpv sits idle after "quit" (seen under the GUI runtime): end it.
    int signal = fd_ >= 0 ? 0 : SIGTERM;
    for (int round = 0; round < 3; ++round) {
      if (signal) kill(pid_, signal);
      for (int i = 0; i < 150; ++i) {
        // WNOHANG polls without blocking, and a match reaps the child before its socket file is
        // removed.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          unlink(socketPath_.c_str());
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
      signal = signal ? SIGKILL : SIGTERM;
    }
  }
  // Reached when the spawn failed or the child outlived all three rounds; the socket file is
  // removed either way.
  unlink(socketPath_.c_str());
}

double MpvProcess::load(const std::string& url) {
  // Events of an earlier load must not count for this one.
  buffer_.clear();
  // A zero-timeout poll reads whatever is already pending, stopping when nothing is left or the
  // socket fails.
  for (pollfd p{fd_, POLLIN, 0}; fd_ >= 0 && poll(&p, 1, 0) > 0;) {
    char buf[4096];
    if (recv(fd_, buf, sizeof buf, 0) <= 0) break;
  }
  // t0 is taken before the write, so the time includes sending the commands.
  auto t0 = Clock::now();
  // After pause() the new file must start playing.
  if (!send(R"({"command":["set_property","pause",false]})"
            "\n"
            R"({"command":["loadfile",")" +
            url + R"(","replace"]})" + "\n")) {
    // Both commands go out in one write; a dead socket or a short write leaves nothing to time.
    return -1;
  }
  auto deadline = t0 + 10s;
  while (Clock::now() < deadline) {
    size_t nl;
    // Replies are newline-terminated JSON lines that can be split across reads; a partial tail
    // stays in buffer_ for the next pass. Only the playback-restart event, matched as a compact
    // substring, ends the wait. Command replies and other events are dropped.
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (line.find(R"("event":"playback-restart")") != std::string::npos) {
        return secondsSince(t0);
      }
    }
    pollfd p{fd_, POLLIN, 0};
    // The 100 ms poll makes sure the deadline is checked at least that often while mpv is quiet.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // 0 means mpv closed the socket and negative means an error; either ends the measurement.
    if (n <= 0) return -1;
    buffer_.append(buf, static_cast<size_t>(n));
  }
  return -1;
}

void MpvProcess::pause() {
  // Fire and forget: no reply is awaited and a failed send goes unnoticed.
  send(R"({"command":["set_property","pause",true]})"
       "\n");
}

bool MpvProcess::send(const std::string& text) {
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A partial write counts as failure and
  // is not retried.
  return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

}  // namespace benchmpv
