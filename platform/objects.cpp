#include "platform/objects.h"

#include <mutex>

void registerPlatformObjects() {
  static std::once_flag once;
  std::call_once(once, [] {});
}
