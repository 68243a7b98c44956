#pragma once
// Source rewrite applied to every script text before Duktape compiles it.
//
// Duktape refuses some non-ASCII characters in identifiers (the full-width colon "：" among
// them), while the program's records use such names after a dot. Every member access
// `.name` whose name holds a non-ASCII character becomes `["name"]`, so callers' script texts
// work as written. String literals, comments and regular-expression literals are copied
// unchanged.

#include <string>
#include <string_view>

namespace scripting {

// True when `source` holds a character the rewrite may act on (any non-ASCII unit).
bool needsMemberRewrite(std::u16string_view source);

std::u16string quoteNonAsciiMembers(std::u16string_view source);

}  // namespace scripting
