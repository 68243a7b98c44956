#pragma once
// Cookie lists: "name=value" items separated by ";", merged after a response.

#include <vector>

#include "platform/text/text.h"

// Merges the cookies a response set (`newList`) into the list sent with the request
// (`oldList`). Both variables are rewritten: `oldList` holds the merged list, `newList` the new
// list without spaces. Returns the merged list.
Text mergeCookies(Text& oldList, Text& newList);

// The name of one item: the text before the first "=", trimmed; the whole item without "=".
Text cookieName(const Text& item);

bool cookieListHasName(const std::vector<Text>& items, const Text& name);

// The text split at `separator` with later repeats of an item dropped, joined again.
Text dedupeSeparatedList(const Text& text, const Text& separator);

// 1-based position of the first item equal to `text`, or -1.
int indexOfText(const std::vector<Text>& items, const Text& text);
