// Starts the GUI runtime the way the program does, prints the platform Qt chose and ends through
// the runtime's normal exit. With --churn-locks it then makes and destroys many locks on the main
// thread, after the display has closed. With --hold it shows a window first, prints "shown" and
// the window's id once the window is on the screen, and ends when its standard input does.

#include <pthread.h>
#include <unistd.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstring>

#include "platform/gui/gui.h"

extern "C" const char* __asan_default_options() {
  return "suppressions=" ASAN_SUPPRESSIONS;
}
// Caches that the system libraries under Qt keep until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

// More locks, one after another, than the thread checker's deadlock detector has fresh nodes for
// (4096): it then hands out the nodes of destroyed locks again. A lock it wrongly believes this
// thread still holds (one whose unlock it never saw, destroyed with the display) then fails its
// internal check, and the process hangs.
void churnLocks() {
  for (int i = 0; i < 20000; ++i) {
    pthread_mutex_t m;
    pthread_mutex_init(&m, nullptr);
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    pthread_mutex_destroy(&m);
  }
}

// A window on the screen until standard input ends.
void holdAWindow() {
  QWidget window;
  window.setWindowTitle(QStringLiteral("start probe"));
  window.resize(200, 100);
  window.show();
  while (!window.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  std::printf("shown %llu\n", static_cast<unsigned long long>(window.winId()));
  std::fflush(stdout);
  QEventLoop loop;
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &loop, [&loop] {
    char buffer[64];
    if (read(0, buffer, sizeof buffer) <= 0) loop.quit();
  });
  loop.exec();
}

int main(int argc, char** argv) {
  auto has = [&](const char* option) {
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], option) == 0) return true;
    return false;
  };
  const int status = gui::runProgram([&] {
    std::printf("%s\n", QGuiApplication::platformName().toUtf8().constData());
    std::fflush(stdout);
    if (has("--hold")) holdAWindow();
    return 0;
  });
  if (has("--churn-locks")) churnLocks();
  return status;
}
