#include "platform/objects.h"

#include <mutex>

#include "platform/adostream/adostream.h"
#include "platform/regexp/regexp.h"
#include "platform/winhttp/request_object.h"

void registerPlatformObjects() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerWinHttpRequestClass();
    registerRegExpClass();
    registerAdoStreamClass();
  });
}
