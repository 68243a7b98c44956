#pragma once
// The automation object "VBScript.RegExp" on PCRE2 (16-bit code units, JavaScript-style
// patterns).
//
// Properties Pattern, IgnoreCase, Multiline, Global; methods Execute(subject) giving a match
// collection (Count, Item(i) from 0), Test(subject), Replace(subject, replacement) with $1..$99,
// $&, $`, $' and $$. A match has Value, FirstIndex (UTF-16 units from 0), Length and
// SubMatches (Count, Item(i); a group that took no part is Empty). A dot never matches a line
// break. A pattern PCRE2 refuses makes Execute, Test and Replace fail.

void registerRegExpClass();
