#include "web/cookies.h"

#include <string_view>
#include <unordered_set>

namespace {

const Text kDeletedSuffix = "=deleted";

bool isDeleted(const Text& item) {
  return item.size() >= kDeletedSuffix.size() &&
         item.compare(item.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) ==
             0;
}

// The text without its last n bytes; empty when it is not longer than n.
Text cutEnd(const Text& text, size_t n) {
  return text.size() <= n ? Text() : text.substr(0, text.size() - n);
}

}  // namespace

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

int indexOfText(const std::vector<Text>& items, const Text& text) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) return static_cast<int>(i + 1);
  }
  return -1;
}

// The two routines below keep their seen items and names in hash sets: a response can set
// many cookies, and pairwise scans of the lists would make a long list quadratic. The results
// are the same as scanning with indexOfText and cookieListHasName.

Text dedupeSeparatedList(const Text& text, const Text& separator) {
  const std::vector<Text> items = rt::splitText(text, separator);
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  Text result;
  for (const Text& item : items) {
    if (!seen.insert(item).second) continue;
    result += item;
    result += separator;
  }
  return cutEnd(result, separator.size());
}

Text mergeCookies(Text& oldList, Text& newList) {
  oldList = rt::removeSpaces(oldList);
  newList = rt::removeSpaces(newList);
  const std::vector<Text> oldItems = rt::splitText(oldList, ";");
  std::vector<Text> working = rt::splitText(newList, ";");

  // A cookie the response set wins over an old one of the same name; of several old items
  // with one name only the first is carried over.
  std::unordered_set<Text> names;
  for (const Text& item : working) names.insert(cookieName(item));
  for (const Text& item : oldItems) {
    if (names.insert(cookieName(item)).second) working.push_back(item);
  }

  oldList.clear();
  for (const Text& item : working) {
    if (isDeleted(item)) continue;
    oldList += item;
    oldList += "; ";
  }
  oldList = dedupeSeparatedList(cutEnd(oldList, 2), "; ");
  return oldList;
}
