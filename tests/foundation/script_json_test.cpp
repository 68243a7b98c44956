/*
 * Tests the JSON document that keeps its data inside a script engine. Parsing must read text as
 * data and never run it, reads follow dotted or bracket paths, and every string writer must store
 * any text exactly, GBK included. Copies share one engine, while parse, getObject and
 * getElementObject start new ones, so several tests check what stays shared after each call. Later
 * cases pin the engine's JSON.stringify output, what every call answers when the engine class
 * cannot be created, the per-thread COM initialisation count each engine start leaves, and use of
 * one document from several threads.
 */
#include "foundation/script_json.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/automation/automation.h"
#include "platform/codepage/codepage.h"
#include "tests/support/comma_locale.h"

namespace {

// GBK texts.
const Text kAuthorKey = "\xD7\xF7\xD5\xDF\xA3\xBA";  // 作者：
const Text kNickKey = "\xEA\xC7\xB3\xC6\xA3\xBA";    // 昵称：
const Text kCommentsKey = "\xC6\xC0\xC2\xDB";        // 评论
const Text kChinese = "\xD6\xD0\xCE\xC4";            // 中文
// Written values mix this character with a quote, so an escape pass that treats the trailing byte
// as a backslash shows up as a changed value.
const Text kBackslashTrail = "\x95\x5C";             // a character whose second byte is '\'

// Ignores parse's result; tests that need a successful parse check it through the reads that
// follow.
std::unique_ptr<ScriptJson> parsed(const Text& json) {
  auto doc = std::make_unique<ScriptJson>();
  doc->parse(json);
  return doc;
}

// ---- parse and toText --------------------------------------------------------------------

struct ParseCase {
  // text is the input, result the expected return of parse, and toText the document's serialised
  // form afterwards.
  Text text;
  bool result;
  Text toText;
};

// Prints only the input, so a failing case is named by the text that was parsed.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << testing::PrintToString(c.text);
}

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ReadsJsonAsData) {
  ScriptJson doc;
  EXPECT_EQ(doc.parse(GetParam().text), GetParam().result);
  EXPECT_EQ(doc.toText(), GetParam().toText);
}

// Three outcomes are told apart here: empty input fails and serialises as empty, "null" is
// well-formed yet refused and serialises as null, and any malformed or script text also leaves a
// null document.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parse,
    testing::Values(ParseCase{"{\"b\":1,\"a\":[1,2,{\"c\":null}],\"s\":\"x\"}", true,
                              "{\"b\":1,\"a\":[1,2,{\"c\":null}],\"s\":\"x\"}"},
                    ParseCase{" { \"x\" : \"y\" } ", true, "{\"x\":\"y\"}"},
                    ParseCase{"[1,\"a\"]", true, "[1,\"a\"]"},
                    ParseCase{"{\"" + kAuthorKey + "\":\"" + kChinese + "\"}", true,
                              "{\"" + kAuthorKey + "\":\"" + kChinese + "\"}"},
                    // A JSON string stays a string: it is not run.
                    ParseCase{"\"alert(1)\"", true, "\"alert(1)\""}, ParseCase{"", false, ""},
                    ParseCase{"null", false, "null"},
                    // Not JSON: refused, never evaluated; the document is null.
                    ParseCase{"1+1", false, "null"}, ParseCase{"function(){}", false, "null"},
                    ParseCase{"{'a':1}", false, "null"}, ParseCase{"{\"a\":1", false, "null"},
                    // Nesting beyond the engine's limit fails instead of exhausting the stack.
                    ParseCase{Text(100000, '[') + Text(100000, ']'), false, "null"}));

// Each text would set a global named hit if it were evaluated; after every refused parse the
// engine still reports typeof hit as "undefined".
TEST(ScriptJson, ParseNeverRunsTheText) {
  ScriptJson doc;
  for (const Text text :
       {"hit=1", "(function(){hit=1;return {};})()", "{\"a\":1}); hit=(1", "eval('hit=1')"}) {
    EXPECT_FALSE(doc.parse(text)) << text;
    EXPECT_EQ(rt::callText(doc.engine, "Eval", {"typeof hit"}), "undefined") << text;
  }
}

// earlier shares doc's engine, so its write of w shows through doc. The second parse gives doc a
// new engine, which leaves earlier holding the old data plus w while doc holds only the new v.
TEST(ScriptJson, ParseStartsANewEngineOnlyForTheParsedDocument) {
  auto doc = parsed("{\"v\":\"old\"}");
  auto earlier = doc->copy();
  earlier->setMember("w", "shared");
  EXPECT_EQ(doc->getText("w"), "shared") << "a copy shares the engine";
  doc->parse("{\"v\":\"new\"}");
  EXPECT_EQ(earlier->toText(), "{\"v\":\"old\",\"w\":\"shared\"}");
  EXPECT_EQ(doc->toText(), "{\"v\":\"new\"}");
}

// ---- reading -----------------------------------------------------------------------------

const Text kSample =
    "{\"n\":1234567890123456,\"h\":0.5,\"w\":42,\"has_more\":1,\"s\":\"x\",\"t\":true,"
    "\"o\":{\"a\":1,\"b\":\"c\"},\"arr\":[10,\"y\",{\"z\":2}],\"nul\":null,\"e\":{}}";

// asJson asks for the member's JSON text instead of its plain text form.
struct ReadCase {
  Text path;
  bool asJson;
  Text expected;
};

class GetText : public testing::TestWithParam<ReadCase> {};

TEST_P(GetText, GivesTheMembersTextForm) {
  auto doc = parsed(kSample);
  EXPECT_EQ(doc->getText(GetParam().path, GetParam().asJson), GetParam().expected);
}

// For example, n is 1234567890123456, which has 16 digits, so 13 significant digits give
// 1.234567890123e+15. A null member and a missing member both read as empty, and an object reads
// as "[object Object]" unless asJson is set.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetText,
    testing::Values(
        // Dotted paths: numbers by "%.13g".
        ReadCase{"n", false, "1.234567890123e+15"}, ReadCase{"h", false, "0.5"},
        ReadCase{"w", false, "42"}, ReadCase{"arr[0]", false, "10"},
        // Bracket paths join without a dot; numbers in the automation text form.
        ReadCase{"['has_more']", false, "1"}, ReadCase{"['w']", false, "42"},
        ReadCase{"['h']", false, "0.5"}, ReadCase{"['arr'][1]", false, "y"},
        ReadCase{"s", false, "x"}, ReadCase{"t", false, "true"}, ReadCase{"nul", false, ""},
        ReadCase{"missing", false, ""}, ReadCase{"missing.deeper", false, ""},
        ReadCase{"o", false, "[object Object]"}, ReadCase{"arr[2].z", false, "2"},
        // An empty path joins as "da." and fails.
        ReadCase{"", false, ""}, ReadCase{"s", true, "\"x\""}, ReadCase{"missing", true, ""},
        ReadCase{"o", true, "{\"a\":1,\"b\":\"c\"}"},
        ReadCase{"['arr']", true, "[10,\"y\",{\"z\":2}]"}));

// A lone surrogate escape in a service answer has no GBK form: it reads as "?", never as a
// byte that would take the line break after it along.
TEST(ScriptJson, LoneSurrogateEscapeReadsAsQuestionMark) {
  // The CR LF sits between two lone low surrogates and must come through as its own two bytes.
  auto doc = parsed("{\"k\":\"a\\uDC81\\r\\nb\\uDCFF\"}");
  EXPECT_EQ(doc->getText("k"), "a?\r\nb?");
}

struct TypeCase {
  Text path;
  JsonValueType type;
};

class ValueType : public testing::TestWithParam<TypeCase> {};

TEST_P(ValueType, ClassifiesTheMember) {
  auto doc = parsed(kSample);
  EXPECT_EQ(doc->valueType(GetParam().path), GetParam().type);
}

// The empty path is the root. Null and missing members are both kJsonNull, while a bracket path or
// a member of a missing holder gives kJsonUnknown, even though getText accepts bracket paths.
INSTANTIATE_TEST_SUITE_P(Cases, ValueType,
                         testing::Values(TypeCase{"arr", kJsonArray}, TypeCase{"o", kJsonObject},
                                         TypeCase{"", kJsonObject}, TypeCase{"s", kJsonString},
                                         TypeCase{"w", kJsonNumber}, TypeCase{"t", kJsonBoolean},
                                         TypeCase{"nul", kJsonNull}, TypeCase{"missing", kJsonNull},
                                         TypeCase{"['s']", kJsonUnknown},
                                         TypeCase{"missing.x", kJsonUnknown}));

struct CountCase {
  Text path;
  std::int32_t count;
};

class MemberCount : public testing::TestWithParam<CountCase> {};

TEST_P(MemberCount, CountsOwnMembersOnly) {
  auto doc = parsed(kSample);
  EXPECT_EQ(doc->memberCount(GetParam().path), GetParam().count);
}

// The root of kSample has 10 members (n, h, w, has_more, s, t, o, arr, nul, e). A null or missing
// member answers -2, but a member under a missing holder answers 0.
INSTANTIATE_TEST_SUITE_P(Cases, MemberCount,
                         testing::Values(CountCase{"", 10}, CountCase{"arr", 3},
                                         CountCase{"['arr']", 3}, CountCase{"o", 2},
                                         CountCase{"e", 0}, CountCase{"nul", -2},
                                         CountCase{"missing", -2}, CountCase{"missing.x", 0}));

// Each call replaces the vector's contents, array members are named by their index as text, and a
// failed lookup empties the vector.
TEST(ScriptJson, MemberNamesListsOwnMembersInOrder) {
  auto doc = parsed(kSample);
  std::vector<Text> names = {"stale"};
  EXPECT_EQ(doc->memberNames(names, "o"), 2);
  EXPECT_EQ(names, (std::vector<Text>{"a", "b"}));
  EXPECT_EQ(doc->memberNames(names, "arr"), 3);
  EXPECT_EQ(names, (std::vector<Text>{"0", "1", "2"}));
  EXPECT_EQ(doc->memberNames(names, "missing.x"), 0);
  EXPECT_TRUE(names.empty());
  // The engine-side list used to gather the names is left null afterwards, not holding the last
  // result.
  EXPECT_EQ(rt::callText(doc->engine, "Eval", {"String(ary)"}), "null");
}

// The member lives in its own engine, so changing it leaves the source's o.a at 1.
TEST(ScriptJson, GetObjectCopiesTheMemberIntoItsOwnEngine) {
  auto doc = parsed(kSample);
  auto member = doc->getObject("o");
  ASSERT_TRUE(member);
  EXPECT_EQ(member->toText(), doc->getText("o", true));
  member->setMember("a", "changed");
  EXPECT_EQ(doc->getText("o.a"), "1");

  auto element = doc->getElementObject(2, "arr");
  EXPECT_EQ(element->toText(), "{\"z\":2}");
  EXPECT_EQ(doc->getObject("['arr']")->toText(), "[10,\"y\",{\"z\":2}]");
  // A missing member still yields a document object; only its text is empty.
  EXPECT_EQ(doc->getObject("missing")->toText(), "");
}

// ---- writing -----------------------------------------------------------------------------

class StoredExactly : public testing::TestWithParam<Text> {};

// Each string writer is exercised in turn: setMember, pushValue, setRoot, and setElement on a root
// reset to an array. The member count of 1 shows that no text in the value added a member of its
// own.
TEST_P(StoredExactly, ThroughEveryStringWriter) {
  const Text value = GetParam();
  ScriptJson doc;
  doc.setMember("v", value);
  EXPECT_EQ(doc.getText("v"), value);
  EXPECT_EQ(doc.memberCount(), 1) << "nothing in the value ran";

  doc.pushValue(value, "list");
  EXPECT_EQ(doc.getElementText(0, "list"), value);

  doc.setRoot(value);
  // The path follows the root's name, so toString() is called on the root string itself.
  EXPECT_EQ(doc.getText("toString()"), value);
  doc.resetRoot(kJsonArray);
  doc.setElement(0, value);
  EXPECT_EQ(doc.getElementText(0), value);
}

// The NUL case gives its length, 8, so the byte after "nul" stays in the value.
INSTANTIATE_TEST_SUITE_P(Values, StoredExactly,
                         testing::Values("plain", "", "a'b\"c\\d\r\ne\tf", "'; da=1; '",
                                         "'); hit=1; ('", "\\u0041\\x41\\", "</script>",
                                         kChinese + kBackslashTrail + "'" + kAuthorKey,
                                         Text("nul\0byte", 8), "\x7F\x01\x1F"));

// clear starts an empty object, and members keep the order they were set in; the quote in the
// nickname value comes out escaped.
TEST(ScriptJson, RecordWithChineseKeysKeepsItsOrder) {
  ScriptJson doc;
  doc.clear();
  doc.setMember(kAuthorKey, kChinese);
  doc.setMember(kNickKey, "a\"b");
  doc.setMember(kCommentsKey, "3");
  EXPECT_EQ(doc.toText(), "{\"" + kAuthorKey + "\":\"" + kChinese + "\",\"" + kNickKey +
                              "\":\"a\\\"b\",\"" + kCommentsKey + "\":\"3\"}");
  EXPECT_EQ(doc.getText(kAuthorKey), kChinese);
  EXPECT_TRUE(doc.hasMember(kNickKey));

  // The member holds the string "3", which is not an array, so the first push replaces it with
  // [{"x":1}] and the second appends to that array.
  doc.pushValue("{\"x\":1}", kCommentsKey, true);
  doc.pushValue("{\"x\":2}", kCommentsKey, true);
  EXPECT_EQ(doc.getText(kCommentsKey, true), "[{\"x\":1},{\"x\":2}]");
  EXPECT_EQ(doc.valueType(kCommentsKey + "[1]"), kJsonObject);
}

// 0.1 + 0.2 is 0.30000000000000004, but numbers pass through "%.13g" and are stored as 0.3. 1e20
// is stored as a number, and stringify writes every digit of it.
TEST(ScriptJson, SetMemberJsonForms) {
  ScriptJson doc;
  doc.setMember("o", "{\"a\":[1,2]}", true);
  doc.setMember("e", "", true);
  doc.setMemberJson("j", "[true,null]");
  doc.setMemberNumber("n", 0.1 + 0.2);
  doc.setMemberNumber("big", 1e20);
  EXPECT_EQ(
      doc.toText(),
      "{\"o\":{\"a\":[1,2]},\"e\":{},\"j\":[true,null],\"n\":0.3,\"big\":100000000000000000000}");
  EXPECT_DOUBLE_EQ(doc.getNumber("o.a[1]"), 2);
  EXPECT_EQ(doc.getNumber("missing.x"), 0);
  EXPECT_EQ(doc.getMemberJson("o.a"), "[1,2]");
  // setMember needs an existing holder object; here missing does not exist, so nothing is created.
  doc.setMember("missing.x", "v");  // the holder is missing: nothing changes
  EXPECT_FALSE(doc.hasMember("missing"));
}

// Numbers cross between the document and its texts in "%.13g" form, with a decimal point also
// when the GUI toolkit has adopted a user's locale with a decimal comma.
TEST(ScriptJson, NumbersAsTextIgnoreTheProcessLocale) {
  // 1/3 shows the 13-digit limit, and 1e-5 shows the two-digit exponent of "%.13g".
  const std::pair<double, Text> cases[] = {
      {0.5, "0.5"},
      {0.25, "0.25"},
      {-2.75, "-2.75"},
      {1.0 / 3, "0.3333333333333"},
      {1e20, "1e+20"},
      {1e-5, "1e-05"},
      {1234567890123456.0, "1.234567890123e+15"},
      {42, "42"},
  };
  ScriptJson doc;
  std::vector<Text> read;
  Text parsedHalf;
  {
    testsupport::CommaLocale comma;
    // Skips rather than passing when the platform offers no decimal-comma locale.
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    for (const auto& [value, text] : cases) {
      doc.setMemberNumber("n", value);
      read.push_back(doc.getText("n"));
    }
    // A number that comes from parsed text is read under the comma locale as well.
    doc.parse("{\"h\":0.5}");
    parsedHalf = doc.getText("h");
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(read[i], cases[i].second) << i;
  EXPECT_EQ(parsedHalf, "0.5");
}

// Element writes grow the array from index 0, and removeElement shifts later elements down.
TEST(ScriptJson, ElementsAndRoot) {
  ScriptJson doc;
  doc.resetRoot(kJsonArray);
  doc.setElement(0, "a");
  doc.setElement(1, "{\"b\":1}", true);
  doc.setElement(2, "c");
  EXPECT_EQ(doc.getElementText(1, "", true), "{\"b\":1}");
  doc.removeElement(0);
  EXPECT_EQ(doc.toText(), "[{\"b\":1},\"c\"]");
  // Only the codes handled by resetRoot reset the root; code 3 leaves the array as it was.
  doc.resetRoot(static_cast<JsonValueType>(3));
  EXPECT_EQ(doc.toText(), "[{\"b\":1},\"c\"]") << "other codes change nothing";
  // Resetting to kJsonNull gives an empty object, not a null root.
  doc.resetRoot(kJsonNull);
  EXPECT_EQ(doc.toText(), "{}");
  doc.setRoot("[1,2]", true);
  EXPECT_EQ(doc.valueType(), kJsonArray);
  doc.clear();
  EXPECT_EQ(doc.toText(), "{}");
}

// A string, an object or a missing member becomes a one-element array, and a missing member is
// added after the existing ones. Only a member that is already an array is appended to.
TEST(ScriptJson, PushValueReplacesAnythingButAnArray) {
  auto doc = parsed("{\"s\":\"text\",\"o\":{},\"a\":[1]}");
  for (const Text path : {"s", "o", "missing"}) doc->pushValue("v", path);
  doc->pushValue("2", "a", true);
  EXPECT_EQ(doc->toText(), "{\"s\":[\"v\"],\"o\":[\"v\"],\"a\":[1,2],\"missing\":[\"v\"]}");
}

// A path with no index ("arr"), an index on the root ("[0]") and an index into a number ("k[0]")
// all leave the document unchanged.
TEST(ScriptJson, RemoveAndDeleteMembers) {
  auto doc = parsed("{\"arr\":[\"a\",\"b\",\"c\"],\"k\":1}");
  doc->removeElementAtPath("arr[1]");
  EXPECT_EQ(doc->getText("arr", true), "[\"a\",\"c\"]");
  for (const Text path : {"arr", "[0]", "k[0]"}) doc->removeElementAtPath(path);
  EXPECT_EQ(doc->toText(), "{\"arr\":[\"a\",\"c\"],\"k\":1}");
  doc->deleteMember("k");
  EXPECT_FALSE(doc->hasMember("k"));
}

// ---- the record format of JSON.stringify -------------------------------------------------

struct EscapeCase {
  // written is the expected text between the quotes.
  char16_t unit;
  const char16_t* written;  // inside the quotes; nullptr: the character itself
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << "U+" << std::hex << +c.unit;
}

class StringifyEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(StringifyEscape, WritesTheRecordFormat) {
  ScriptJson doc;
  char hex[8];
  // Gives four lowercase hex digits, for example 0x200C becomes "200c", to match the engine's
  // lowercase escapes.
  std::snprintf(hex, sizeof hex, "%04x", GetParam().unit);
  const com::Variant got = rt::callVariant(
      doc.engine, "Eval", {"JSON.stringify({'k\\u" + Text(hex) + "':'\\u" + Text(hex) + "'})"});
  const std::u16string inner =
      GetParam().written ? std::u16string(GetParam().written) : std::u16string(1, GetParam().unit);
  EXPECT_EQ(got.toString(), u"{\"k" + inner + u"\":\"" + inner + u"\"}") << hex;
}

// Cases sit on both sides of each escaped range; for example 0x05FF is written as is, 0x0600
// through 0x0604 are escaped, and 0x0605 is written as is again.
INSTANTIATE_TEST_SUITE_P(
    Ranges, StringifyEscape,
    testing::Values(
        EscapeCase{0x0000, u"\\u0000"}, EscapeCase{0x0008, u"\\b"}, EscapeCase{0x0009, u"\\t"},
        EscapeCase{0x000A, u"\\n"}, EscapeCase{0x000B, u"\\u000b"}, EscapeCase{0x000C, u"\\f"},
        EscapeCase{0x000D, u"\\r"}, EscapeCase{0x001F, u"\\u001f"}, EscapeCase{0x0020, nullptr},
        EscapeCase{0x0022, u"\\\""}, EscapeCase{0x002F, nullptr}, EscapeCase{0x005C, u"\\\\"},
        EscapeCase{0x007E, nullptr}, EscapeCase{0x007F, u"\\u007f"}, EscapeCase{0x0085, u"\\u0085"},
        EscapeCase{0x009F, u"\\u009f"}, EscapeCase{0x00A0, nullptr}, EscapeCase{0x00AC, nullptr},
        EscapeCase{0x00AD, u"\\u00ad"}, EscapeCase{0x00AE, nullptr}, EscapeCase{0x05FF, nullptr},
        EscapeCase{0x0600, u"\\u0600"}, EscapeCase{0x0604, u"\\u0604"}, EscapeCase{0x0605, nullptr},
        EscapeCase{0x070E, nullptr}, EscapeCase{0x070F, u"\\u070f"}, EscapeCase{0x0710, nullptr},
        EscapeCase{0x17B3, nullptr}, EscapeCase{0x17B4, u"\\u17b4"}, EscapeCase{0x17B5, u"\\u17b5"},
        EscapeCase{0x17B6, nullptr}, EscapeCase{0x200B, nullptr}, EscapeCase{0x200C, u"\\u200c"},
        EscapeCase{0x200F, u"\\u200f"}, EscapeCase{0x2010, nullptr}, EscapeCase{0x2027, nullptr},
        EscapeCase{0x2028, u"\\u2028"}, EscapeCase{0x2029, u"\\u2029"},
        EscapeCase{0x202F, u"\\u202f"}, EscapeCase{0x2030, nullptr}, EscapeCase{0x205F, nullptr},
        EscapeCase{0x2060, u"\\u2060"}, EscapeCase{0x206F, u"\\u206f"}, EscapeCase{0x2070, nullptr},
        EscapeCase{0x4E2D, nullptr}, EscapeCase{0xFF1A, nullptr}, EscapeCase{0xFEFE, nullptr},
        EscapeCase{0xFEFF, u"\\ufeff"}, EscapeCase{0xFF00, nullptr}, EscapeCase{0xFFEF, nullptr},
        EscapeCase{0xFFF0, u"\\ufff0"}, EscapeCase{0xFFFF, u"\\uffff"}));

// Runs stringify in the document's engine to pin its exact output, independent of the document.
TEST(ScriptJson, StringifyValuesAndOmissions) {
  ScriptJson doc;
  const auto stringify = [&](const char* script) {
    return rt::callText(doc.engine, "Eval", {Text("JSON.stringify(") + script + ")"});
  };
  // Undefined and function members are dropped from objects, non-finite numbers become null, and
  // 1e21 is the first value written in exponent form.
  EXPECT_EQ(stringify("{a:undefined,f:function(){},n:NaN,i:-Infinity,x:1e21,d:0.1}"),
            "{\"n\":null,\"i\":null,\"x\":1e+21,\"d\":0.1}");
  // In arrays, undefined and functions keep their place as null.
  EXPECT_EQ(stringify("[undefined,function(){},null,true]"), "[null,null,null,true]");
  EXPECT_EQ(stringify("{t:{toJSON:function(){return 'J';}}}"), "{\"t\":\"J\"}");
  EXPECT_EQ(stringify("undefined"), "");
  // Integer-like keys come first in ascending order, then the other keys in insertion order.
  EXPECT_EQ(stringify("{b:1,a:2,'2':3,'1':4}"), "{\"1\":4,\"2\":3,\"b\":1,\"a\":2}");
  // The third argument, 1, indents each level by one space.
  EXPECT_EQ(stringify("{a:[1,{b:2}]}, null, 1"),
            "{\n \"a\": [\n  1,\n  {\n   \"b\": 2\n  }\n ]\n}");
}

// ---- engine failure, COM initialisation, threads -----------------------------------------

TEST(ScriptJson, WithoutAnEngineEveryOperationAnswersEmpty) {
  // Creation of the script engine class fails for as long as this override lives.
  com::ScopedClassOverride noEngine("MSScriptControl.ScriptControl", nullptr);
  ScriptJson doc;
  EXPECT_FALSE(doc.engine);
  EXPECT_FALSE(doc.parse("{\"a\":1}"));
  EXPECT_FALSE(doc.engine) << "a failed start is final";
  doc.setMember("a", "1");
  doc.pushValue("x", "list");
  EXPECT_EQ(doc.toText(), "");
  EXPECT_EQ(doc.getText("a"), "");
  EXPECT_EQ(doc.getText("a", true), "");
  EXPECT_EQ(doc.getNumber("a"), 0);
  EXPECT_EQ(doc.memberCount(), 0);
  EXPECT_EQ(doc.valueType("a"), kJsonUnknown);
  EXPECT_FALSE(doc.hasMember("a"));
  std::vector<Text> names = {"stale"};
  EXPECT_EQ(doc.memberNames(names), 0);
  EXPECT_TRUE(names.empty());
  // getObject still returns a document even without an engine, and that document's text is empty.
  auto member = doc.getObject("a");
  ASSERT_TRUE(member);
  EXPECT_EQ(member->toText(), "");
}

// Runs on a new thread so the count starts at 0. The constructor's start makes 1, and each parse
// starts a new engine, giving 3. getObject starts a temporary engine and the member's engine, then
// destroys the temporary, giving 4; the member's end brings it back to 3. removeElementAtPath nets
// one more, and copy adds none because it shares the engine. Leaving the scope ends the document's
// and the copy's initialisations, giving 2.
TEST(ScriptJson, EachEngineStartLeavesOneComInitialisation) {
  std::thread([] {
    ASSERT_EQ(com::initCount(), 0);
    {
      ScriptJson doc;
      EXPECT_EQ(com::initCount(), 1);
      doc.parse("{\"o\":{\"a\":1}}");
      doc.parse("{\"o\":{\"a\":1}}");
      EXPECT_EQ(com::initCount(), 3);
      {
        auto member = doc.getObject("o");
        EXPECT_EQ(com::initCount(), 4) << "two starts, the temporary's destroy";
      }
      EXPECT_EQ(com::initCount(), 3);
      doc.removeElementAtPath("o[0]");
      EXPECT_EQ(com::initCount(), 4) << "two starts, one destroy";
      auto shared = doc.copy();
      EXPECT_EQ(com::initCount(), 4);
    }
    EXPECT_EQ(com::initCount(), 2) << "the document and its copy end one each";
    {
      com::ScopedClassOverride noEngine("MSScriptControl.ScriptControl", nullptr);
      ScriptJson failed;
      failed.parse("{}");
      // A failed engine start still leaves its initialisation, which the failed document ends when
      // it is destroyed.
      EXPECT_EQ(com::initCount(), 3);
    }
    EXPECT_EQ(com::initCount(), 2);
  }).join();
}

// Each step runs on its own thread and is joined before the next starts.
TEST(ScriptJson, DocumentUsedByThreadsInTurn) {
  std::unique_ptr<ScriptJson> doc;
  std::thread([&] { doc = std::make_unique<ScriptJson>(); }).join();
  std::thread([&] { doc->parse("{\"a\":{\"b\":\"c\"}}"); }).join();
  std::thread([&] { doc->setMember("a.d", "e"); }).join();
  Text seen;
  std::thread([&] { seen = doc->toText(); }).join();
  EXPECT_EQ(seen, "{\"a\":{\"b\":\"c\",\"d\":\"e\"}}");
}

// Three readers race twenty parses. A read may see either value, or empty while a parse is
// switching engines, but never any other text.
TEST(ScriptJson, ConcurrentReadersAndAParseDoNotTearTheDocument) {
  ScriptJson doc;
  doc.parse("{\"v\":\"1\"}");
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const Text v = doc.getText("v");
        EXPECT_TRUE(v == "1" || v == "2" || v.empty()) << v;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) doc.parse(i % 2 ? "{\"v\":\"1\"}" : "{\"v\":\"2\"}");
  });
  for (auto& t : threads) t.join();
}

}  // namespace
