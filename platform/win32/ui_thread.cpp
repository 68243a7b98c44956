#include "platform/win32/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UITHREAD_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define UITHREAD_TSAN 1
#endif
#ifdef UITHREAD_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace uithread {
namespace {

// Qt's posted-event queue synchronises with locks and atomics of the Qt library, which the
// thread checker cannot see (Qt is not built with it). Without these two marks everything a
// worker wrote before posting a call would read as a race on the UI thread. The way back, the
// caller's wait for the result, goes through our own mutex and needs none.
inline void handOver([[maybe_unused]] const void* event) {
#ifdef UITHREAD_TSAN
  __tsan_release(const_cast<void*>(event));
#endif
}
inline void takeOver([[maybe_unused]] const void* event) {
#ifdef UITHREAD_TSAN
  __tsan_acquire(const_cast<void*>(event));
#endif
}

struct PendingCall {
  std::function<void()> fn;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;
};

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::User + 0x3A1);

// Whether it runs or is dropped with the dispatcher, the waiting caller is released.
class CallEvent : public QEvent {
 public:
  explicit CallEvent(std::shared_ptr<PendingCall> call)
      : QEvent(kCallEvent), call_(std::move(call)) {}
  ~CallEvent() override {
    takeOver(this);  // also when it is dropped unrun
    std::lock_guard lock(call_->mutex);
    call_->finished = true;
    call_->done.notify_all();
  }
  void run() {
    try {
      call_->fn();
      call_->ran = true;
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<PendingCall> call_;
};

class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    takeOver(e);
    if (e->type() == kCallEvent) {
      static_cast<CallEvent*>(e)->run();
      return true;
    }
    return QObject::event(e);
  }
};

std::mutex gMutex;  // guards gDispatcher while an event is posted to it
Dispatcher* gDispatcher = nullptr;
std::atomic<bool> gAttached{false};
std::atomic<bool> gEverAttached{false};
std::thread::id gUiThread;

bool postCall(const std::shared_ptr<PendingCall>& call) {
  std::lock_guard lock(gMutex);
  if (!gDispatcher) return false;
  auto* event = new CallEvent(call);
  handOver(event);
  QCoreApplication::postEvent(gDispatcher, event);
  return true;
}

}  // namespace

void attach() {
  std::lock_guard lock(gMutex);
  if (gDispatcher) return;
  gDispatcher = new Dispatcher;
  gUiThread = std::this_thread::get_id();
  gAttached = true;
  gEverAttached = true;
}

void detach() {
  Dispatcher* d;
  {
    std::lock_guard lock(gMutex);
    d = gDispatcher;
    gDispatcher = nullptr;
    gAttached = false;
  }
  delete d;  // drops its pending events, which releases their callers
}

bool isAttached() {
  return gAttached;
}

// Before the first attach there is no UI thread yet and every thread may act directly; after
// detach only the former UI thread does.
bool isUiThread() {
  return !gEverAttached || std::this_thread::get_id() == gUiThread;
}

bool call(const std::function<void()>& fn) {
  if (isUiThread()) {
    fn();
    return true;
  }
  auto pending = std::make_shared<PendingCall>();
  pending->fn = fn;
  if (!postCall(pending)) return false;
  std::unique_lock lock(pending->mutex);
  pending->done.wait(lock, [&] { return pending->finished; });
  return pending->ran;
}

bool post(std::function<void()> fn) {
  auto pending = std::make_shared<PendingCall>();
  pending->fn = std::move(fn);
  if (!gAttached) return false;
  return postCall(pending);
}

}  // namespace uithread
