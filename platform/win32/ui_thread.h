#pragma once
// Carrying calls over to the UI thread.
//
// The UI thread is the thread that attached (the runtime's start). A call from a worker is
// posted to it and the worker waits until it has run; the UI thread itself never waits for a
// worker. After detach (the runtime's end) calls are dropped and report false. Before any
// thread attached, calls run inline on the calling thread.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace uithread {

// On the UI thread, after the QApplication exists.
void attach();
// On the UI thread: calls still waiting are dropped (their callers return false).
void detach();
bool isAttached();
bool isUiThread();

// Runs `fn` on the UI thread and waits for it; inline when called there. False when dropped.
bool call(const std::function<void()>& fn);
// Queues `fn` for the UI thread's event loop (also when called there). False when dropped.
bool post(std::function<void()> fn);

// call() with a result; `fallback` when dropped.
template <class F, class R = std::invoke_result_t<F>>
R callFor(F&& fn, R fallback = R{}) {
  std::optional<R> result;
  call([&] { result.emplace(fn()); });
  return result ? std::move(*result) : std::move(fallback);
}

}  // namespace uithread
