// first_paint [--runs N] [--rss-after S] PROGRAM [ARGS...]: start-up time of a windowed program,
// from its start to the moment its first top-level window shows painted content on the X server
// (measured from outside: the window's pixels are read back until they hold more than a few
// colours). With --rss-after, the program's resident memory S seconds after that paint. Each
// run is ended by a close request, as a window manager sends it. Prints one line per run and
// the medians. The program inherits the environment (the demo service's settings, DISPLAY).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x_close.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A viewable top-level window of the process (by _NET_WM_PID), or 0.
xcb_window_t findWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pidAtom, pid_t pid) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return 0;
  xcb_window_t found = 0;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0, n = xcb_query_tree_children_length(tree); i < n && !found; ++i) {
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, kids[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (p && xcb_get_property_value_length(p) == 4 &&
        *static_cast<std::uint32_t*>(xcb_get_property_value(p)) ==
            static_cast<std::uint32_t>(pid)) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) found = kids[i];
      std::free(a);
    }
    std::free(p);
  }
  std::free(tree);
  return found;
}

// Whether the window's pixels hold more than a few colours: the X server's own fill of a new
// window has one or two; text, pictures and frames bring more.
bool painted(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (!g) return false;
  const int width = g->width, height = g->height;
  std::free(g);
  xcb_get_image_reply_t* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0u), nullptr);
  if (!img) return false;
  const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
  const int count = xcb_get_image_data_length(img) / 4;
  std::set<std::uint32_t> colours;
  for (int i = 0; i < count && colours.size() <= 4; ++i) colours.insert(px[i] & 0xffffff);
  std::free(img);
  return colours.size() > 4;
}

// VmRSS of a process in kB, or -1.
long residentKb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double rssAfter = -1;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    const std::string option = argv[first];
    if (option == "--runs") {
      runs = std::atoi(argv[first + 1]);
    } else if (option == "--rss-after") {
      rssAfter = std::atof(argv[first + 1]);
    } else {
      break;
    }
    first += 2;
  }
  if (first >= argc || runs < 1) {
    std::fprintf(stderr, "usage: first_paint [--runs N] [--rss-after S] PROGRAM [ARGS...]\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "first_paint: no X display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t pidAtom = xclose::atom(c, "_NET_WM_PID");

  std::vector<double> mapped, shown, rss;
  for (int run = 0; run < runs; ++run) {
    pid_t pid = 0;
    const auto t0 = Clock::now();
    // The program's own chatter (sound probes and the like) would bury the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, argv[first], &quiet, nullptr, argv + first, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
      std::perror("first_paint: spawn");
      return 1;
    }
    xcb_window_t w = 0;
    double mappedAt = -1, shownAt = -1;
    while (msSince(t0) < 30000) {
      if (!w && (w = findWindow(c, root, pidAtom, pid))) mappedAt = msSince(t0);
      if (w && painted(c, w)) {
        shownAt = msSince(t0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    long rssKb = -1;
    if (shownAt >= 0 && rssAfter >= 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(rssAfter));
      rssKb = residentKb(pid);
    }
    // End it as a window manager would, then by force.
    if (w) xclose::requestClose(c, w);
    int status = 0;
    const auto closing = Clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (msSince(closing) > 10000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (shownAt < 0) {
      std::fprintf(stderr, "first_paint: run %d: no painted window in 30 s\n", run + 1);
      return 1;
    }
    std::printf("run %d: window mapped %.1f ms, painted %.1f ms", run + 1, mappedAt, shownAt);
    if (rssKb >= 0) std::printf(", resident %.1f MB", rssKb / 1024.0);
    std::printf("\n");
    mapped.push_back(mappedAt);
    shown.push_back(shownAt);
    if (rssKb >= 0) rss.push_back(rssKb / 1024.0);
  }
  std::sort(mapped.begin(), mapped.end());
  std::sort(shown.begin(), shown.end());
  std::printf("median: window mapped %.1f ms, painted %.1f ms", mapped[mapped.size() / 2],
              shown[shown.size() / 2]);
  if (!rss.empty()) {
    std::sort(rss.begin(), rss.end());
    std::printf(", resident %.1f MB", rss[rss.size() / 2]);
  }
  std::printf("\n");
  xcb_disconnect(c);
  return 0;
}
