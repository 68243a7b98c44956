// Starts the GUI runtime the way the program does, prints the platform Qt chose and ends through
// the runtime's normal exit.

#include <QGuiApplication>
#include <cstdio>

#include "platform/gui/gui.h"

extern "C" const char* __asan_default_options() {
  return "suppressions=" ASAN_SUPPRESSIONS;
}
// Caches that the system libraries under Qt keep until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

int main() {
  return gui::runProgram([] {
    std::printf("%s\n", QGuiApplication::platformName().toUtf8().constData());
    std::fflush(stdout);
    return 0;
  });
}
