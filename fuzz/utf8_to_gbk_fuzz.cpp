// The code-page conversions on arbitrary bytes. What utf8ToGbk produces is made of whole GBK
// characters, so it must survive the trip through UTF-16 unchanged.

#include <cstdlib>

#include "web/code_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, data + size);
  const Text gbk = utf8ToGbk(bytes);
  if (gbk.find('\0') != Text::npos || gbk.size() > 2 * size) std::abort();
  if (utf16ToGbk(gbkToUtf16(gbk)) != gbk) std::abort();

  // The raw bytes as a GBK text and as UTF-16 units.
  (void)gbkToUtf16(Text(bytes.begin(), bytes.end()), size % 2 == 0);
  (void)utf16ToGbk(bytes);
  return 0;
}
