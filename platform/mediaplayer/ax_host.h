#pragma once
// The control host window class "AtlAxWin" on the GUI runtime.
//
// AtlAxWinInit registers the class. A window of the class, created with CreateWindowExA as a
// child of a native window (a shape box), hosts the control its window text names: the player
// (mediaplayer::kPlayerClsid) is the one control known. Its video is drawn into the host window
// itself (a native X11 child window); without an X11 display (Qt's offscreen platform) the
// control runs with video output off. Any other text gives a window without a control.
//
// When the window closes (WM_CLOSE, DestroyWindow, or its widget going with its parent) the
// control is shut down before the native window goes; references still held stay valid
// objects that answer with empty values.

#include "platform/automation/automation.h"
#include "platform/mediaplayer/mediaplayer.h"
#include "platform/win32/win32.h"

inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

// Registers "AtlAxWin"; TRUE, also when it was registered before. Needs the GUI runtime.
BOOL AtlAxWinInit();

// A counted reference to the control hosted in `hwnd`: S_OK, or E_FAIL (and an empty
// reference) when the window is gone or hosts none.
HRESULT AtlAxGetControl(HWND hwnd, com::ObjectRef* control);

namespace mediaplayer {

// Where the sound of controls created from now on goes (default: the system's output).
// Tests and benchmarks turn it off.
void setHostedAudioOutput(AudioOutput audio);

}  // namespace mediaplayer
