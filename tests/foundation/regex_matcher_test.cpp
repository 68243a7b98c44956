/*
 * Tests RegexMatcher, which runs a pattern over a byte string and exposes 1-based matches and
 * groups, their byte positions and a $-template replacement. Its option arguments, a failed
 * compile, copies and the COM init count are each pinned down. Its byte offsets are tied to the
 * VBScript.RegExp object's FirstIndex, which counts UTF-16 units. A last test compares that
 * object's results with node's RegExp.
 */
#include "foundation/regex_matcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/codepage/codepage.h"

namespace {

// With two matches of two groups, '$$' gives a literal dollar, '$&' the whole match and '$9',
// naming no group, stays as written, so '12-34' becomes '<3412$12-34$9>'. Indexes 0, past the
// count and negative give empty text.
TEST(RegexMatcher, MatchesGroupsAndReplacement) {
  RegexMatcher m;
  ASSERT_TRUE(m.execute("(\\d+)-(\\d+)", "a 12-34 b 5-6"));
  EXPECT_EQ(m.matchCount(), 2);
  EXPECT_EQ(m.matchText(1), "12-34");
  EXPECT_EQ(m.subMatchText(2, 2), "6");
  EXPECT_EQ(m.subMatchCount(), 2);
  EXPECT_EQ(m.getPattern(), "(\\d+)-(\\d+)");
  EXPECT_EQ(m.replaceMatches("[$1]"), "a [12] b [5]");
  EXPECT_EQ(m.replaceMatches("<$2$1$$$&$9>"), "a <3412$12-34$9> b <65$5-6$9>");
  for (int n : {0, 3, -1}) EXPECT_EQ(m.matchText(n), "") << n;
  EXPECT_EQ(m.subMatchText(1, 3), "");
}

// A pattern that finds nothing still succeeds with zero matches. The unbalanced '(' fails and
// leaves no earlier results behind, so every accessor is empty.
TEST(RegexMatcher, NoMatchAndRefusedPattern) {
  RegexMatcher m;
  EXPECT_TRUE(m.execute("zzz", "abc"));
  EXPECT_EQ(m.matchCount(), 0);
  EXPECT_EQ(m.subMatchText(1, 1), "");
  EXPECT_FALSE(m.execute("(", "abc"));
  EXPECT_EQ(m.matchCount(), 0);
  EXPECT_EQ(m.matchText(1), "");
  EXPECT_EQ(m.subMatchText(1, 1), "");
  EXPECT_EQ(m.subMatchCount(), 0);
  EXPECT_EQ(m.replaceMatches("x"), "");
}

// The defaults fold case, anchor '^...$' at each line and find all matches. True as the third
// argument makes 'ABC' miss 'abc'. False as the fourth turns off line anchoring, and false as the
// fifth keeps only the first match, which is all that replaceMatches then rewrites. The dot
// crosses neither '\n' nor '\r'.
TEST(RegexMatcher, OptionsAndTheirDefaults) {
  RegexMatcher m;
  EXPECT_TRUE(m.execute("ABC", "abc"));
  EXPECT_EQ(m.matchCount(), 1);
  EXPECT_TRUE(m.execute("ABC", "abc", true));
  EXPECT_EQ(m.matchCount(), 0);
  EXPECT_TRUE(m.execute("^\\w+$", "one\ntwo\r\nthree"));
  EXPECT_EQ(m.matchCount(), 3);
  EXPECT_EQ(m.matchText(3), "three");
  EXPECT_TRUE(m.execute("^\\w+$", "one\ntwo", std::nullopt, false));
  EXPECT_EQ(m.matchCount(), 0);
  EXPECT_TRUE(m.execute("a.b", "a\nb a\rb axb"));
  EXPECT_EQ(m.matchCount(), 1);
  EXPECT_TRUE(m.execute("\\d", "1 2 3", std::nullopt, std::nullopt, false));
  EXPECT_EQ(m.matchCount(), 1);
  EXPECT_EQ(m.replaceMatches("#"), "# 2 3");
}

// With the sixth argument true, the quote placeholder in the pattern stands for a double quote. A
// group that took no part in the match reads as empty yet is still counted.
TEST(RegexMatcher, QuotePlaceholderAndUnsetGroup) {
  RegexMatcher m;
  ASSERT_TRUE(m.execute("#\xD2\xFD\xBA\xC5(\\w+)#\xD2\xFD\xBA\xC5", "say \"x\" now", std::nullopt,
                        std::nullopt, std::nullopt, true));
  EXPECT_EQ(m.matchText(1), "\"x\"");
  EXPECT_EQ(m.subMatchText(1, 1), "x");
  ASSERT_TRUE(m.execute("a(b)?c", "ac"));
  EXPECT_EQ(m.subMatchText(1, 1), "");
  EXPECT_EQ(m.subMatchCount(), 1);
}

// Positions are 0-based byte offsets, and the default case folding lets '(B)C' place its group at
// byte 1.
TEST(RegexMatcher, PositionsAreByteOffsetsFoundFromFirstIndex) {
  RegexMatcher m;
  std::int32_t pos = 0;
  ASSERT_TRUE(m.execute("abc", "xx abc"));
  EXPECT_EQ(m.matchText(1, &pos), "abc");
  EXPECT_EQ(pos, 3);
  ASSERT_TRUE(m.execute("(B)C", "abc"));
  EXPECT_EQ(m.subMatchText(1, 1, &pos), "b");
  EXPECT_EQ(pos, 1);

  // The search starts one byte before the match per double-byte character that precedes it,
  // and finds the first copy of the text from there.
  struct Case {
    Text pattern;
    Text subject;  // GBK
    std::int32_t position;
  };
  // 中 abc, 中文 abc, 中中ab ab! and 中文中x xy: FirstIndex 2, 3, 5 and 5.
  const Case cases[] = {
      {"abc", "\xD6\xD0 abc", 3},
      {"abc", "\xD6\xD0\xCE\xC4 abc", 5},
      {"ab(?=!)",
       "\xD6\xD0\xD6\xD0"
       "ab ab!",
       4},
      {"x(?=y)", "\xD6\xD0\xCE\xC4\xD6\xD0x xy", 6},
  };
  // In the third case the lookahead match is the second 'ab', at byte 7, but the text search meets
  // the first 'ab' at byte 4, so 4 is expected. Likewise the fourth case reports byte 6, not 8.
  for (const Case& c : cases) {
    ASSERT_TRUE(m.execute(c.pattern, c.subject));
    pos = -1;
    EXPECT_NE(m.matchText(1, &pos), "");
    EXPECT_EQ(pos, c.position) << c.pattern;
  }
}

// FirstIndex counts UTF-16 units: a Chinese character before the match is one unit (two GBK
// bytes, three UTF-8 bytes), a character beyond the BMP two.
TEST(RegExpObject, FirstIndexCountsUtf16Units) {
  struct Case {
    const char* pattern;
    std::u16string subject;
    std::vector<int> firstIndexes;
  };
  // 中文 abc; 价格：12元，数量：3; 文 in 中文中文; x after a character beyond the BMP and 中.
  const Case cases[] = {
      {"abc", u"\u4e2d\u6587 abc", {3}},
      {"\\d+", u"\u4ef7\u683c\uff1a12\u5143\uff0c\u6570\u91cf\uff1a3", {3, 10}},
      {"\\u6587", u"\u4e2d\u6587\u4e2d\u6587", {1, 3}},
      {"x", u"\U0001F600\u4e2dx", {3}},
  };
  // The emoji is a surrogate pair, so together with the following character it puts 'x' at unit 3.
  // In the price case, '12' follows three one-unit characters and so sits at 3.
  for (const Case& c : cases) {
    com::ObjectRef re = rt::createObject("VBScript.RegExp");
    rt::put(re, "Pattern", c.pattern);
    rt::put(re, "Global", true);
    com::ObjectRef ms = rt::callObject(re, "Execute", {com::Variant(c.subject)});
    std::vector<int> seen;
    const int count = static_cast<int>(rt::getNumber(ms, "Count"));
    for (int i = 0; i < count; ++i) {
      seen.push_back(static_cast<int>(rt::getNumber(rt::getObject(ms, "Item", {i}), "FirstIndex")));
    }
    EXPECT_EQ(seen, c.firstIndexes) << c.pattern;
  }
}

// Case folding lets 'CharSet' match, and '[^\w]?' absorbs an opening quote. Because '.' does not
// cross a newline, the last page yields no group.
TEST(RegexMatcher, CharsetPatternOfPageHeads) {
  RegexMatcher m;
  const Text pattern = "<meta.+?charset=[^\\w]?([-\\w]+)";
  const std::pair<Text, Text> cases[] = {
      {"<META http-equiv=\"Content-Type\" content=\"text/html; CharSet=Big5\">", "Big5"},
      {"<meta charset=\"utf-8\">", "utf-8"},
      {"<meta charset='gb2312'/>", "gb2312"},
      {"<meta\nname=x charset=utf-8>", ""},
  };
  for (const auto& [page, charset] : cases) {
    ASSERT_TRUE(m.execute(pattern, page));
    EXPECT_EQ(m.subMatchText(1, 1), charset) << page;
  }
}

// The copy holds its own COM init alongside the original's. The count is two higher while both
// live and back at its start once both are destroyed.
TEST(RegexMatcher, CopiesShareTheRunAndKeepComBalanced) {
  const int before = com::initCount();
  {
    RegexMatcher a;
    ASSERT_TRUE(a.execute("b+", "abbc"));
    RegexMatcher b = a.copy();
    EXPECT_EQ(b.matchText(1), "bb");
    EXPECT_EQ(com::initCount(), before + 2);
  }
  EXPECT_EQ(com::initCount(), before);
}

// The expression object's rules against node's RegExp, for JavaScript-style patterns.
TEST(RegExpObject, AgreesWithNodeOnPatternRules) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  struct Case {
    const char* pattern;
    const char* flags;
    const char16_t* subject;
  };
  const Case cases[] = {
      {"(\\d+)-(\\d+)", "gim", u"a 12-34 b 5-6"},
      {"^\\w+$", "gim", u"one\ntwo\r\nthree"},
      {"a.c", "g", u"a\nc abc a\rc a\tc"},
      {"x*", "g", u"axxb\u00e9"},
      {"(a)|(b)", "g", u"ab"},
      {"\\u4e2d(.)", "g", u"\u4e2d\u6587 \u4e2dx"},
      {"[^\\w]?([-\\w]+)", "gi", u"=\"utf-8\""},
      {"(?:a|b)+?c", "g", u"ababc"},
      {"\\bfoo\\b", "gi", u"FOO food foo"},
      {"a$", "g", u"a\na"},
  };
  // Both sides print 'index:match', then '|group' for each group with '|-' for an unset one, then
  // ';' per match, so the two strings compare directly.
  for (const Case& c : cases) {
    com::ObjectRef re = rt::createObject("VBScript.RegExp");
    const std::string flags = c.flags;
    rt::put(re, "Pattern", c.pattern);
    rt::put(re, "Global", flags.find('g') != std::string::npos);
    rt::put(re, "IgnoreCase", flags.find('i') != std::string::npos);
    rt::put(re, "Multiline", flags.find('m') != std::string::npos);
    com::ObjectRef ms = rt::callObject(re, "Execute", {com::Variant(std::u16string(c.subject))});
    std::string ours;
    const int count = static_cast<int>(rt::getNumber(ms, "Count"));
    for (int i = 0; i < count; ++i) {
      com::ObjectRef match = rt::getObject(ms, "Item", {i});
      ours += std::to_string(static_cast<int>(rt::getNumber(match, "FirstIndex"))) + ":" +
              cp::wideToUtf8(rt::getVariant(match, "Value").toString());
      com::ObjectRef groups = rt::getObject(match, "SubMatches");
      const int n = static_cast<int>(rt::getNumber(groups, "Count"));
      for (int g = 0; g < n; ++g) {
        // An unset group comes back as an empty variant and is written as '|-', matching node's
        // undefined.
        com::Variant v = rt::getVariant(groups, "Item", {g});
        ours += v.isEmpty() ? "|-" : "|" + cp::wideToUtf8(v.toString());
      }
      ours += ";";
    }
    // The subject crosses as \u escapes so that node reads the exact units.
    std::string subjectJs;
    for (char16_t u : std::u16string(c.subject)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(u));
      subjectJs += buf;
    }
    // Backslashes and single quotes are escaped so the pattern survives inside a single-quoted
    // JavaScript literal.
    std::string patternJs;
    for (const char* p = c.pattern; *p; ++p) {
      if (*p == '\\' || *p == '\'') patternJs += '\\';
      patternJs += *p;
    }
    // Without the g flag, match returns one result or null. filter(Boolean) drops the null, so no
    // match prints nothing, as Count 0 does on our side.
    const std::string script =
        "const re=new RegExp('" + patternJs + "','" + flags + "');const s='" + subjectJs +
        "';let o='';for(const m of (re.global?s.matchAll(re):[s.match(re)].filter(Boolean))){"
        "o+=m.index+':'+m[0];for(let i=1;i<m.length;i++)o+=m[i]===undefined?'|-':'|'+m[i];"
        "o+=';';}process.stdout.write(o);";
    char path[] = "/tmp/quavimo-regexp-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    const std::string command = std::string("node ") + path;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string theirs;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) theirs.append(buf, n);
    // Closing the pipe waits for node to exit before the script file is unlinked.
    pipe.reset();
    unlink(path);
    EXPECT_EQ(ours, theirs) << c.pattern;
  }
}

}  // namespace
