// Every environment variable this process adds is added here, before main.
//
// glibc's setenv moves the whole environment array when it adds a name and frees the old one, so
// a thread that reads the environment meanwhile reads freed memory. Threads read it all the time
// here: the player's sound output looks up its settings each time a video's sound starts. So once
// the process has threads no name may come or go. Before main there are none yet; and setting a
// name a library would add later, to the value it would set, leaves the library only an existing
// name to overwrite in place. A value the user has set is left as it is.

#include "platform/win32/process_environment.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace processenv {
namespace {

bool hasSwitch(const char* flags, const char* name) {
  std::string padded = std::string(" ") + (flags ? flags : "") + " ";
  return padded.find(std::string(" ") + name + " ") != std::string::npos;
}

void setIfUnset(const char* name, const char* value) {
  if (!std::getenv(name)) setenv(name, value, 1);
}

// A display name or platform that is set but empty names none (login shells and CI runners
// leave them so), as Qt and the scripts read them.
bool given(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool gSandboxOffForRoot = false;

const bool gSetUp = [] {
  if (!given("QT_QPA_PLATFORM")) {
    if (given("DISPLAY")) {
      // The program needs X (its hotkeys and window frames are X's), but on a Wayland desktop
      // Qt would take its Wayland platform and leave the X compatibility server unused.
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else if (!given("WAYLAND_DISPLAY")) {
      // No display: Qt's offscreen platform keeps every window working without a screen.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }

  // The browser engine reads its switches when it starts.
  // The view's Qt Quick scene draws in software: without OpenGL the GL scene graph crashes the
  // process at the view's first frame, and with it the holding window turns to GL composition,
  // which makes its native window anew under the player's embedded video output. The view is
  // hidden, so nothing is lost.
  setIfUnset("QT_QUICK_BACKEND", "software");
  // As root the engine's sandbox cannot run, and asked to use it the engine ends the process.
  if (geteuid() == 0 && !engineSandboxOff()) {
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string withSwitch =
        flags && *flags ? std::string(flags) + " --no-sandbox" : "--no-sandbox";
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", withSwitch.c_str(), 1);
    gSandboxOffForRoot = true;
  }
  // Names the engine adds itself as it starts (Qt WebEngine's GL set-up).
  setIfUnset("force_s3tc_enable", "true");
  return true;
}();

}  // namespace

bool setUp() {
  return gSetUp;
}

bool engineSandboxOff() {
  return std::getenv("QTWEBENGINE_DISABLE_SANDBOX") ||
         hasSwitch(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--no-sandbox");
}

bool engineSandboxOffForRoot() {
  return gSandboxOffForRoot;
}

}  // namespace processenv
