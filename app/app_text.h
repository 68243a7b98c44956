#pragma once
// GBK texts from the UTF-8 literals of our sources.

#include <string_view>

#include "platform/codepage/codepage.h"
#include "platform/text/text.h"

inline Text gbk(std::string_view utf8) {
  return cp::wideToGbk(cp::utf8ToWide(utf8));
}
