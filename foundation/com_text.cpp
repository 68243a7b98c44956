/*
 * Wraps COM start-up and shutdown for the calling thread, and slices text by markers through the
 * runtime's search routines. Positions are 1-based, and the search reports -1 for not found.
 */
#include "foundation/com_text.h"

#include "platform/automation/automation.h"

namespace {
// "#引号" in GBK.
const Text kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";
}  // namespace

void comInitialize() {
  CoInitialize(nullptr);
}

void comUninitialize() {
  CoUninitialize();
}

Text textBetween(const Text& text, const Text& startMarker, const Text& endMarker, int startPos,
                 bool ignoreCase) {
  const Text start = rt::replaceText(startMarker, kQuotePlaceholder, "\"");
  const Text end = rt::replaceText(endMarker, kQuotePlaceholder, "\"");
  const int found = rt::findText(text, start, startPos, ignoreCase);
  if (found == -1) return Text();
  const int content = found + rt::textLength(start);
  const int stop = rt::findText(text, end, content, ignoreCase);
  // An empty end marker is "found" at the first byte, before the content: nothing lies between.
  if (stop == -1 || stop < content) return Text();
  // E.g. text "a[12]b" with markers "[" and "]": found 2, content 3, stop 5, giving the 2
  // characters "12".
  return rt::midText(text, content, stop - content);
}

Text textBeforeMarker(const Text& text, const Text& marker, int startPos, bool ignoreCase) {
  const int found = rt::findText(text, marker, startPos, ignoreCase);
  if (found == -1) return Text();
  // E.g. "key[3]" with marker "[": found 4, so the first 3 characters "key".
  return rt::leftText(text, found - 1);
}
