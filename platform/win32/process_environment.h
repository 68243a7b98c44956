#pragma once
// The process's environment, set up once before main (process_environment.cpp says why).

namespace processenv {

// Whether the set-up ran; naming it links the set-up into a program.
bool setUp();
// Whether the browser engine's sandbox is off, by the user's switches or by the set-up.
bool engineSandboxOff();
// Whether the set-up turned the engine's sandbox off because the process runs as root.
bool engineSandboxOffForRoot();

}  // namespace processenv
