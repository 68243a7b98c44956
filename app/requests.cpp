/*
 * Keeps the list of live runs. startRequest marks every older run cancelled, adds the new one and
 * starts its worker. The worker takes the pipeline lock, so runs go one at a time, and each run
 * removes itself when it ends. The cancelled flag is also given to the network layer, and
 * runIsCurrent reads it through the thread's run pointer.
 */
#include "app/requests.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gui/gui.h"
#include "platform/winhttp/settings.h"

namespace {

struct Run {
  std::atomic<bool> cancelled{false};
};

std::mutex gRunsMutex;  // guards gRuns and gShuttingDown; never held while waiting on a run
std::condition_variable gRunsChanged;
std::vector<std::shared_ptr<Run>> gRuns;
bool gShuttingDown = false;

// Held by a run for its whole pipeline, so runs never overlap. Only workers take it.
std::mutex gPipelineMutex;

thread_local Run* tRun = nullptr;

void endRun(const std::shared_ptr<Run>& run) {
  std::lock_guard lock(gRunsMutex);
  gRuns.erase(std::remove(gRuns.begin(), gRuns.end(), run), gRuns.end());
  gRunsChanged.notify_all();
}

}  // namespace

bool startRequest(std::function<void()> routine) {
  auto run = std::make_shared<Run>();
  {
    std::lock_guard lock(gRunsMutex);
    if (gShuttingDown) return false;
    for (auto& older : gRuns) older->cancelled = true;
    gRuns.push_back(run);
  }
  bool started = gui::startThread([run, routine = std::move(routine)] {
    tRun = run.get();
    net::setThreadCancelFlag(&run->cancelled);
    {
      std::lock_guard pipeline(gPipelineMutex);
      // A run cancelled while it waited for the pipeline skips its routine.
      if (!run->cancelled) routine();
    }
    net::setThreadCancelFlag(nullptr);
    tRun = nullptr;
    endRun(run);
  });
  // A run whose thread never started is removed at once, so no wait counts it.
  if (!started) endRun(run);
  return started;
}

bool runIsCurrent() {
  return !tRun || !tRun->cancelled.load(std::memory_order_relaxed);
}

void cancelAndJoinRequests() {
  std::unique_lock lock(gRunsMutex);
  gShuttingDown = true;
  for (auto& run : gRuns) run->cancelled = true;
  while (!gRuns.empty()) {
    // The lock is released while the queue is served, so ending workers can take it.
    lock.unlock();
    gui::processPendingMessages();
    lock.lock();
    gRunsChanged.wait_for(lock, std::chrono::milliseconds(5), [] { return gRuns.empty(); });
  }
}

void acceptRequests() {
  std::lock_guard lock(gRunsMutex);
  gShuttingDown = false;
}

int runningRequests() {
  std::lock_guard lock(gRunsMutex);
  return static_cast<int>(gRuns.size());
}
