#include "platform/scripting/script_rewrite.h"

#include <gtest/gtest.h>

namespace {

struct RewriteCase {
  const char16_t* source;
  const char16_t* expected;
};

class MemberRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(MemberRewrite, QuotesNonAsciiMembersOnly) {
  EXPECT_EQ(scripting::quoteNonAsciiMembers(GetParam().source), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemberRewrite,
    testing::Values(
        // Names after a dot, the full-width colon included; ASCII names stay.
        RewriteCase{u"da.作者：='x'", u"da[\"作者：\"]='x'"},
        RewriteCase{u"da.data.名字.length", u"da.data[\"名字\"].length"},
        RewriteCase{u"da.name=1", u"da.name=1"}, RewriteCase{u"da.a名b", u"da[\"a名b\"]"},
        // Non-ASCII white space ends a name.
        RewriteCase{u"da.名\u3000+1", u"da[\"名\"]\u3000+1"},
        // Literals and comments are copied unchanged.
        RewriteCase{u"'a.名'+\"b.名\"", u"'a.名'+\"b.名\""},
        RewriteCase{u"'it\\'s.名'+x.名", u"'it\\'s.名'+x[\"名\"]"},
        RewriteCase{u"// c.名\nd.名", u"// c.名\nd[\"名\"]"},
        RewriteCase{u"/* a.名 */b.名", u"/* a.名 */b[\"名\"]"},
        // A slash after an operand divides; elsewhere it opens a regular expression.
        RewriteCase{u"x=/a.名[/]/g.test(s)", u"x=/a.名[/]/g.test(s)"},
        RewriteCase{u"return /.名/", u"return /.名/"}, RewriteCase{u"a / b.名", u"a / b[\"名\"]"},
        RewriteCase{u"(a) / b.名", u"(a) / b[\"名\"]"},
        // Numbers keep their points.
        RewriteCase{u"1.5+x.名", u"1.5+x[\"名\"]"}));

TEST(MemberRewrite, OnlyNonAsciiSourcesNeedIt) {
  EXPECT_FALSE(scripting::needsMemberRewrite(u"da.a.b='c'"));
  EXPECT_TRUE(scripting::needsMemberRewrite(u"da.名='c'"));
}

}  // namespace
