#pragma once
// The media player control: an automation object (com::Dispatch) played by libmpv.
//
// Members are reached late-bound by name, without regard to case: "URL", "playState",
// "openState", "status", "versionInfo", "isOnline", "fullScreen", "enableContextMenu", "uiMode",
// "stretchToFit", "windowlessVideo", "isRemote" and the sub-objects "Controls", "CurrentMedia",
// "settings" and "Network". Every member may be used from any thread: reads answer from a state
// cache that an event thread keeps current, writes go to mpv as asynchronous requests, so no
// caller ever waits for the player's core. Releasing the last reference (the control and any
// sub-object still held) stops mpv and joins its threads.
//
// Hosting: the host window class ("AtlAxWin", built on the GUI runtime) creates the control
// named by its window text. It checks the text with isPlayerClsid, makes a native child window
// and calls createPlayerControl with that window's X11 id, so mpv draws into it; AtlAxGetControl
// then hands out the ObjectRef. Before the native window is destroyed the host calls
// shutdownPlayerControl, so mpv never draws into a window that is gone; the control stays a
// valid object whose members then answer with empty values.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/automation/automation.h"

namespace mediaplayer {

// The class id the host window's text names.
inline constexpr std::string_view kPlayerClsid = "{6BF52A52-394A-11d3-B153-00C04F79FAA6}";

// True for kPlayerClsid, in any letter case, with or without its braces.
bool isPlayerClsid(std::string_view text);

enum class AudioOutput {
  System,  // the system's sound output when there is one, silently none otherwise
  None,    // no sound at all (tests, benchmarks)
};

// Creates a control. `window` is the X11 window to show the video in; 0 turns video output off.
// Empty when mpv cannot be started.
com::ObjectRef createPlayerControl(unsigned long window, AudioOutput audio = AudioOutput::System);

// Stops mpv now (the host window is going away). Later member calls answer with empty values and
// change nothing. Does nothing for objects that are not player controls.
void shutdownPlayerControl(const com::ObjectRef& control);

// How many loads have reached their first frame since the control was made; waits until the
// count exceeds `seen` or the time is up (tests and benchmarks time the first frame with it).
std::uint64_t firstFrameCount(const com::ObjectRef& control);
bool waitForFirstFrame(const com::ObjectRef& control, std::uint64_t seen,
                       std::chrono::milliseconds timeout);

// mpv's video-output list the control uses on this machine ("gpu,x11" or "x11"); benchmarks
// give the mpv command line the same.
const char* videoOutputs();

// The Windows-style play states.
namespace play_state {
inline constexpr int kUndefined = 0;
inline constexpr int kStopped = 1;
inline constexpr int kPaused = 2;
inline constexpr int kPlaying = 3;
inline constexpr int kBuffering = 6;
inline constexpr int kMediaEnded = 8;
inline constexpr int kTransitioning = 9;
inline constexpr int kReady = 10;
}  // namespace play_state

}  // namespace mediaplayer
