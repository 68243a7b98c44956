// From the "URL" write to the first frame: the player control against the mpv command-line
// player on the same loopback video. Arguments: 0 = video output off, 1 = drawn into an X11
// window (needs $DISPLAY). "Cold" makes a new player per load, "warm" reloads a running one.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/mediaplayer/mediaplayer.h"
#include "tests/platform/mediaplayer/media_fixture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

testmedia::LoopbackServer& server() {
  static testmedia::LoopbackServer s(testmedia::sampleVideo(QUAVIMO_MEDIA_DIR));
  return s;
}

// An X11 window to draw into; 0 without a display.
unsigned long window() {
  static unsigned long id = [] {
    if (!std::getenv("DISPLAY")) return 0ul;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 0ul;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 320, 240, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, w);
    xcb_flush(c);
    return static_cast<unsigned long>(w);  // the connection stays open for the whole run
  }();
  return id;
}

bool pickWindow(benchmark::State& state, unsigned long& wid) {
  wid = state.range(0) ? window() : 0;
  if (state.range(0) && !wid) {
    state.SkipWithError("no X display");
    return false;
  }
  if (!server().ok()) {
    state.SkipWithError("no sample video");
    return false;
  }
  return true;
}

// A new player finishes starting in the background; in the program the first address arrives
// long after the player was made, so both players get a moment before the clock starts.
void settle() {
  std::this_thread::sleep_for(200ms);
}

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One load on a control: the time from the write to the first frame, or a negative value.
double controlLoad(const com::ObjectRef& player, const std::string& url) {
  auto seen = mediaplayer::firstFrameCount(player);
  auto t0 = Clock::now();
  rt::put(player, "URL", Text(url));
  if (!mediaplayer::waitForFirstFrame(player, seen, 10s)) return -1;
  return secondsSince(t0);
}

void BM_ControlCold(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  for (auto _ : state) {
    auto player = mediaplayer::createPlayerControl(wid, mediaplayer::AudioOutput::None);
    settle();
    double s = player ? controlLoad(player, server().url()) : -1;
    if (s < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_ControlWarm(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  auto player = mediaplayer::createPlayerControl(wid, mediaplayer::AudioOutput::None);
  if (!player || controlLoad(player, server().url("/first.mp4")) < 0) {
    state.SkipWithError("player did not start");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    double s = controlLoad(player, server().url("/v" + std::to_string(n++ % 2) + ".mp4"));
    if (s < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

// The mpv command-line player, idle, driven over its JSON IPC socket.
class MpvProcess {
 public:
  MpvProcess(unsigned long wid) {
    socketPath_ = "/tmp/bench-player-" + std::to_string(getpid()) + ".sock";
    std::vector<std::string> args = {
        "mpv",       "--no-config", "--no-terminal", "--idle=yes",
        "--ytdl=no", "--osc=no",    "--ao=null",     "--input-ipc-server=" + socketPath_};
    if (wid) {
      args.push_back("--vo=gpu,x11");
      args.push_back("--gpu-sw=yes");
      args.push_back("--gpu-context=x11egl");
      args.push_back("--wid=" + std::to_string(wid));
    } else {
      args.push_back("--vo=null");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "mpv", nullptr, nullptr, argv.data(), environ) != 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socketPath_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(2ms);
    }
  }
  ~MpvProcess() {
    if (fd_ >= 0) {
      send(R"({"command":["quit"]})"
           "\n");
      close(fd_);
    }
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    unlink(socketPath_.c_str());
  }
  bool ok() const { return fd_ >= 0; }

  // Loads the address; the time until mpv reports the restart of playback, or negative.
  double load(const std::string& url) {
    auto t0 = Clock::now();
    if (!send(R"({"command":["loadfile",")" + url + R"(","replace"]})" + "\n")) return -1;
    auto deadline = t0 + 10s;
    while (Clock::now() < deadline) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.find(R"("event":"playback-restart")") != std::string::npos) {
          return secondsSince(t0);
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return -1;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    return -1;
  }

 private:
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string socketPath_;
  std::string buffer_;
};

void BM_MpvCliCold(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  for (auto _ : state) {
    MpvProcess mpv(wid);
    settle();
    double s = mpv.ok() ? mpv.load(server().url()) : -1;
    if (s < 0) {
      state.SkipWithError("mpv command-line player missing or no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

void BM_MpvCliWarm(benchmark::State& state) {
  unsigned long wid = 0;
  if (!pickWindow(state, wid)) return;
  MpvProcess mpv(wid);
  if (!mpv.ok() || mpv.load(server().url("/first.mp4")) < 0) {
    state.SkipWithError("mpv command-line player missing or did not start");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    double s = mpv.load(server().url("/v" + std::to_string(n++ % 2) + ".mp4"));
    if (s < 0) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(s);
  }
}

void configure(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
}

BENCHMARK(BM_ControlCold)->Apply(configure);
BENCHMARK(BM_MpvCliCold)->Apply(configure);
BENCHMARK(BM_ControlWarm)->Apply(configure);
BENCHMARK(BM_MpvCliWarm)->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
