// Starts the GUI runtime the way the program does, prints the platform Qt chose and ends through
// the runtime's normal exit. With --churn-locks it then makes and destroys many locks on the main
// thread, after the display has closed.

#include <pthread.h>

#include <QGuiApplication>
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

int main(int argc, char** argv) {
  const int status = gui::runProgram([] {
    std::printf("%s\n", QGuiApplication::platformName().toUtf8().constData());
    std::fflush(stdout);
    return 0;
  });
  if (argc > 1 && std::strcmp(argv[1], "--churn-locks") == 0) churnLocks();
  return status;
}
