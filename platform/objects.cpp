#include "platform/objects.h"

#include <mutex>

#include "platform/scripting/script_control.h"

void registerPlatformObjects() {
  static std::once_flag once;
  std::call_once(once, [] { scripting::registerScriptControl(); });
}
