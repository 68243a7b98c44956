// textBetween, textBeforeMarker and the text search under them, on arbitrary bytes. Besides the
// sanitizers, each is checked against a plain byte-by-byte reference built on the same
// character rule (rt::charBytesAt) and the same documented behaviour: a search takes the byte it
// starts at as a character start, an empty search text is found at 1 whenever a byte is
// searched, case folding touches the ASCII letters only, and "#引号" in a marker is a quote.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "foundation/com_text.h"
#include "platform/text/text.h"

namespace {

// "#引号" in GBK.
const Text kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";

unsigned char fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool sameAt(const Text& t, size_t i, const Text& s, bool ignoreCase) {
  for (size_t k = 0; k < s.size(); ++k) {
    if (ignoreCase ? fold(t[i + k]) != fold(s[k]) : t[i + k] != s[k]) return false;
  }
  return true;
}

// 1-based position of `s` in `t` at or after `start`, or -1: every character start from the
// first searched byte on is tried in turn.
int plainFind(const Text& t, const Text& s, int start, bool ignoreCase) {
  if (start < 1) start = 1;
  const size_t from = static_cast<size_t>(start - 1);
  if (from >= t.size()) return -1;
  if (s.empty()) return 1;
  for (size_t i = from; i + s.size() <= t.size(); i += rt::charBytesAt(t, i)) {
    if (sameAt(t, i, s, ignoreCase)) return static_cast<int>(i + 1);
  }
  return -1;
}

// Every occurrence of `from` replaced by `to`, left to right, the next search starting right
// after the previous match.
Text plainReplace(const Text& t, const Text& from, const Text& to, bool ignoreCase = false) {
  if (from.empty() || t.empty()) return t;
  Text out;
  size_t pos = 0;
  for (int hit; (hit = plainFind(t, from, static_cast<int>(pos + 1), ignoreCase)) != -1;) {
    out.append(t, pos, static_cast<size_t>(hit - 1) - pos);
    out.append(to);
    pos = static_cast<size_t>(hit - 1) + from.size();
  }
  out.append(t, pos, Text::npos);
  return out;
}

Text plainBetween(const Text& t, const Text& startMarker, const Text& endMarker, int startPos,
                  bool ignoreCase) {
  const Text start = plainReplace(startMarker, kQuotePlaceholder, "\"");
  const Text end = plainReplace(endMarker, kQuotePlaceholder, "\"");
  const int found = plainFind(t, start, startPos, ignoreCase);
  if (found == -1) return Text();
  const int content = found + static_cast<int>(start.size());
  const int stop = plainFind(t, end, content, ignoreCase);
  if (stop == -1 || stop < content) return Text();
  return t.substr(static_cast<size_t>(content - 1), static_cast<size_t>(stop - content));
}

Text plainBefore(const Text& t, const Text& marker, int startPos, bool ignoreCase) {
  const int found = plainFind(t, marker, startPos, ignoreCase);
  return found == -1 ? Text() : t.substr(0, static_cast<size_t>(found - 1));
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
  if (between != plainBetween(text, start, end, startPos, ignoreCase)) std::abort();
  if (textBeforeMarker(text, start, startPos, ignoreCase) !=
      plainBefore(text, start, startPos, ignoreCase))
    std::abort();

  for (const bool caseless : {false, true}) {
    if (rt::findText(text, start, startPos, caseless) != plainFind(text, start, startPos, caseless))
      std::abort();
  }
  if (rt::replaceText(start, kQuotePlaceholder, "\"") !=
      plainReplace(start, kQuotePlaceholder, "\""))
    std::abort();
  if (rt::replaceText(text, start, end, ignoreCase) != plainReplace(text, start, end, ignoreCase))
    std::abort();
  return 0;
}
