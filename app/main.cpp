// quavimo: plays the videos the service recommends. Its only settings come from the
// environment (platform/winhttp/settings.h).

#include "app/globals.h"
#include "platform/gui/gui.h"
#include "platform/objects.h"

#if defined(QUAVIMO_HAVE_BROWSER)
#include "browser/browser_library.h"
#endif

int main() {
  registerPlatformObjects();
#if defined(QUAVIMO_HAVE_BROWSER)
  registerBrowserLibrary();
#endif
  return gui::runProgram(programEntry);
}
