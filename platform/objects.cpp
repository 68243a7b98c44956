/*
 * Calls the four class registration functions through std::call_once, so only the first call, from
 * any thread, registers anything.
 */
#include "platform/objects.h"

#include <mutex>

#include "platform/adostream/adostream.h"
#include "platform/regexp/regexp.h"
#include "platform/scripting/script_control.h"
#include "platform/winhttp/request_object.h"

void registerPlatformObjects() {
  static std::once_flag once;
  std::call_once(once, [] {
    scripting::registerScriptControl();
    registerWinHttpRequestClass();
    registerRegExpClass();
    registerAdoStreamClass();
  });
}
