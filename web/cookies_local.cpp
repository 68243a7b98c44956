// Stand-in until the cookie-list routines arrive from main; removed then.
#include "web/cookies.h"

// Example: " a = 1" gives "a", and "flag", with no "=", is its own name.
Text cookieName(const Text& item) {
  const int eq = rt::findText(item, "=");
  return rt::trimSpaces(eq == -1 ? item : rt::leftText(item, eq - 1));
}

bool cookieListHasName(const std::vector<Text>& items, const Text& name) {
  for (const Text& item : items) {
    if (cookieName(item) == name) return true;
  }
  return false;
}

// Positions are 1-based, so a match at the first item gives 1.
int indexOfText(const std::vector<Text>& items, const Text& text) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) return static_cast<int>(i) + 1;
  }
  return -1;
}

// Keeps each first occurrence in order by a linear scan of the items seen: "a; b; a" with "; "
// gives "a; b".
Text dedupeSeparatedList(const Text& text, const Text& separator) {
  Text out;
  std::vector<Text> seen;
  for (const Text& item : rt::splitText(text, separator)) {
    if (indexOfText(seen, item) == -1) {
      seen.push_back(item);
      out += item + separator;
    }
  }
  return rt::leftText(out, rt::textLength(out) - rt::textLength(separator));
}

Text mergeCookies(Text& oldList, Text& newList) {
  // Every space goes, even inside values; items are split at ";" and rejoined with "; ".
  oldList = rt::removeSpaces(oldList);
  newList = rt::removeSpaces(newList);
  // New items come first. An old item is added only when its name is not yet in the growing list.
  std::vector<Text> working = rt::splitText(newList, ";");
  for (const Text& item : rt::splitText(oldList, ";")) {
    if (!cookieListHasName(working, cookieName(item))) working.push_back(item);
  }
  oldList.clear();
  for (const Text& item : working) {
    // Items ending "=deleted" are dropped: old "a=1; b=2" with new "b=3; c=deleted" gives "b=3;
    // a=1".
    if (rt::rightText(item, 8) != "=deleted") oldList += item + "; ";
  }
  oldList = rt::leftText(oldList, rt::textLength(oldList) - 2);
  oldList = dedupeSeparatedList(oldList, "; ");
  return oldList;
}
