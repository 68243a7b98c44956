#pragma once
// The mpv command-line player as a yardstick for the program's own player: an idle mpv
// process driven over its JSON IPC socket, timed from "loadfile" to the restart of playback
// (its first frame). Shared by the benchmarks that compare against it.

#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace benchmpv {

// Whether an X display is named: a DISPLAY that is set but empty names none.
inline bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

// A mapped X11 window of the given size to draw into; 0 without a display. Made once per
// size request and kept for the whole process.
unsigned long x11Window(int width = 320, int height = 240);

class MpvProcess {
 public:
  // `wid` 0: no video output. `audioArgs` pick the sound output (none by default).
  explicit MpvProcess(unsigned long wid, const std::vector<std::string>& audioArgs = {"--ao=null"});
  ~MpvProcess();
  MpvProcess(const MpvProcess&) = delete;
  MpvProcess& operator=(const MpvProcess&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Loads the address; the seconds until mpv reports the restart of playback, or negative.
  double load(const std::string& url);
  // Pauses playback so mpv uses no time while something else is measured; its video output
  // stays open, as it does for a player that moves on from a playing video.
  void pause();

 private:
  bool send(const std::string& text);
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string socketPath_;
  std::string buffer_;
};

}  // namespace benchmpv
