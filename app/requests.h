#pragma once
// Run control of next-video requests.
//
// Each request is one run on a worker thread. A newer request supersedes every older one: the
// older runs are cancelled (their transfers abort) and stop at their next step without writing
// anything more. Runs are serialised, so a newer run starts its pipeline once the older ones
// have stopped; the UI thread never waits for a run, except at exit, where
// cancelAndJoinRequests ends every run before the globals are released.

#include <functional>

// Starts `routine` as the newest run on a new worker thread. False when no thread could be
// started or the program is shutting down.
bool startRequest(std::function<void()> routine);

// False once the calling run has been superseded or cancelled (always true outside a run).
bool runIsCurrent();

// Cancels every run and waits until all have ended, keeping the UI thread's queue moving so a
// worker waiting on a window call is released. Later startRequest calls are refused.
void cancelAndJoinRequests();

// Accepts requests again after cancelAndJoinRequests: the globals made anew after an exit
// routine in the same process (the program's tests start each test so).
void acceptRequests();

// Runs still alive (started and not yet ended).
int runningRequests();
