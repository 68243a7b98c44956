// quavimo: plays the videos the service recommends. Its only settings come from the
// environment (platform/winhttp/settings.h).

#include "app/globals.h"
#include "platform/gui/gui.h"
#include "platform/objects.h"

int main() {
  registerPlatformObjects();
  return gui::runProgram(programEntry);
}
