// ScriptJson::parse on arbitrary service answers. The answer is data: whatever it holds, the
// document either holds a JSON value whose text parses again to the same text, or is null.

#include <cstdlib>

#include "foundation/script_json.h"
#include "platform/objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (registerPlatformObjects(), true);
  (void)registered;
  const Text text(reinterpret_cast<const char*>(data), size);
  ScriptJson doc;
  const bool parsed = doc.parse(text);
  const Text once = doc.toText();
  if (parsed) {
    // A parsed document writes JSON that reads back to itself.
    ScriptJson again;
    if (!again.parse(once) || again.toText() != once) std::abort();
  } else if (!text.empty() && once != "null") {
    std::abort();
  }
  // Reads on whatever came out never fail loudly.
  (void)doc.getText("data[0]['share_url']");
  (void)doc.memberCount("comments");
  (void)doc.valueType();
  return 0;
}
