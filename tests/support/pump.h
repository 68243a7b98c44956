#pragma once
// Serves the UI thread's Qt events until a condition holds, for tests that wait on windows,
// players or pages.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <functional>

#include "tests/support/must_come.h"

namespace testsupport {

// True when `done` held within `ms` milliseconds.
inline bool pumpEventsUntil(const std::function<bool()>& done, int ms = kMustComeMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

}  // namespace testsupport
