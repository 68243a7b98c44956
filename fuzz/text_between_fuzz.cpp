// textBetween and the text search under it, on arbitrary bytes. Besides the sanitizers, the
// search is checked against a plain character-by-character scan.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "foundation/com_text.h"
#include "platform/text/text.h"

namespace {

// Character starts: a byte of 0x80 or above takes the next byte with it.
std::vector<bool> characterStarts(const Text& t) {
  std::vector<bool> starts(t.size() + 1, false);
  for (size_t i = 0; i < t.size();) {
    starts[i] = true;
    i += static_cast<unsigned char>(t[i]) >= 0x80 ? 2 : 1;
  }
  return starts;
}

Text foldAscii(Text t) {
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t;
}

int plainFind(const Text& t, const Text& s, int start) {
  if (start < 1) start = 1;
  const size_t from = static_cast<size_t>(start - 1);
  if (from >= t.size()) return -1;
  if (s.empty()) return 1;
  const auto starts = characterStarts(t);
  for (size_t i = from; i + s.size() <= t.size(); ++i) {
    if (starts[i] && t.compare(i, s.size(), s) == 0) return static_cast<int>(i + 1);
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int startPos = in.ConsumeIntegralInRange<int>(-8, 64);
  const bool ignoreCase = in.ConsumeBool();
  const Text start = in.ConsumeRandomLengthString(16);
  const Text end = in.ConsumeRandomLengthString(16);
  const Text text = in.ConsumeRemainingBytesAsString();

  const Text between = textBetween(text, start, end, startPos, ignoreCase);
  if (between.size() > text.size() || text.find(between) == Text::npos) std::abort();
  (void)textBeforeMarker(text, start, startPos, ignoreCase);

  // The search takes its first byte as a character start wherever it lies, the plain scan
  // counts characters from the text's first byte: they agree on searches from position 1.
  if (rt::findText(text, start, 1, false) != plainFind(text, start, 1)) std::abort();
  if (rt::findText(text, start, 1, true) != plainFind(foldAscii(text), foldAscii(start), 1))
    std::abort();
  const int hit = rt::findText(text, start, startPos, ignoreCase);
  if (hit != -1 && !start.empty() && !ignoreCase && text.compare(hit - 1, start.size(), start))
    std::abort();
  return 0;
}
