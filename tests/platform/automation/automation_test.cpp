/*
 * Tests the automation layer. Variants convert between numbers, booleans and UTF-16 text
 * independently of the process locale, and text crosses between GBK and UTF-16 at the rt helper
 * boundary. A small echo object checks that rt calls and properties route by case-insensitive
 * member name, that a failure or exception gives an empty value, and that a null object answers
 * empty. Further cases cover object creation by program id with scoped overrides that are undone,
 * and the per-thread CoInitialize count.
 */
#include "platform/automation/automation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/comma_locale.h"

namespace {

using com::InvokeKind;
using com::Variant;

// ---- variants --------------------------------------------------------------------------------

struct ConvCase {
  // name labels the generated test; the other fields are the expected results of toNumber, toBool
  // and toString.
  const char* name;
  Variant value;
  double number;
  bool truth;
  std::u16string text;
};

class VariantConversions : public testing::TestWithParam<ConvCase> {};

TEST_P(VariantConversions, AsTheRuntimeConverts) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(c.value.toNumber(), c.number);
  EXPECT_EQ(c.value.toBool(), c.truth);
  EXPECT_EQ(c.value.toString(), c.text);
}

// Number conversion takes the whole string, apart from surrounding spaces, or it gives 0. Truth
// follows the number, except that the word "True" is true although its number is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantConversions,
    testing::Values(ConvCase{"Empty", Variant(), 0, false, u""},
                    ConvCase{"Null", Variant::null(), 0, false, u""},
                    ConvCase{"True", Variant(true), 1, true, u"true"},
                    ConvCase{"Int", Variant(std::int32_t{-7}), -7, true, u"-7"},
                    ConvCase{"WholeDouble", Variant(15000.0), 15000, true, u"15000"},
                    ConvCase{"Fraction", Variant(0.1), 0.1, true, u"0.1"},
                    ConvCase{"NumericString", Variant(u" 12.5 "), 12.5, true, u" 12.5 "},
                    ConvCase{"ExponentString", Variant(u"1e3"), 1000, true, u"1e3"},
                    ConvCase{"PlusString", Variant(u"+4"), 4, true, u"+4"},
                    ConvCase{"ZeroString", Variant(u"0"), 0, false, u"0"},
                    ConvCase{"WordTrue", Variant(u"True"), 0, true, u"True"},
                    // Not numbers: trailing text, hex, infinity words, two signs.
                    ConvCase{"TrailingText", Variant(u"12abc"), 0, false, u"12abc"},
                    ConvCase{"Hex", Variant(u"0x10"), 0, false, u"0x10"},
                    ConvCase{"Infinity", Variant(u"inf"), 0, false, u"inf"},
                    ConvCase{"TwoSigns", Variant(u"+-1"), 0, false, u"+-1"},
                    ConvCase{"FullWidthDigit", Variant(u"\uFF11"), 0, false, u"\uFF11"},
                    ConvCase{"Bytes", Variant(Bytes{1, 2}), 0, false, u""}),
    [](const auto& info) { return info.param.name; });

TEST(Variant, TextCrossesAsUtf16) {
  const Text gbk = "\xD6\xD0\xCE\xC4 ok";  // 中文 ok
  const Variant v = Variant::fromText(gbk);
  ASSERT_EQ(v.kind(), Variant::Kind::String);
  EXPECT_EQ(v.stringValue(), u"\u4E2D\u6587 ok");
  EXPECT_EQ(v.toText(), gbk);
  // A character with no GBK form becomes a single "?".
  EXPECT_EQ(Variant(u"\U0001F600").toText(), "?");  // no GBK form
  double d = 1;
  // tryNumber reports a failed conversion through its return value; d is not checked.
  EXPECT_FALSE(Variant(u"x").tryNumber(d));
}

TEST(Variant, ObjectsAndBytesOnlyFromTheirKind) {
  EXPECT_EQ(Variant(u"x").toObject(), nullptr);
  EXPECT_TRUE(Variant(std::int32_t{5}).toBytes().empty());
  EXPECT_EQ(Variant(Bytes{7}).toBytes(), Bytes{7});
}

// The GUI toolkit adopts the user's locale; a decimal comma must not reach conversions.
TEST(Variant, ConversionsIgnoreTheProcessLocale) {
  double n;
  std::u16string s;
  {
    testsupport::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    n = Variant(u"12.5").toNumber();
    s = Variant(0.25).toString();
  }
  EXPECT_DOUBLE_EQ(n, 12.5);
  EXPECT_EQ(s, u"0.25");
}

// ---- a tiny object that echoes ---------------------------------------------------------------

class Echo : public com::Dispatch {
 public:
  // lastArgs records the arguments of the most recent invoke, whatever member was asked for.
  std::vector<Variant> lastArgs;
  Variant value;
  std::map<std::u16string, Variant> items;

  // Returns true for a handled member, and each member name is matched without regard to case.
  // Value and Item answer property get and put but refuse a method call. Fail fills result yet
  // reports failure, and Throw raises an exception, so callers' handling of both can be tested.
  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    lastArgs.assign(args.begin(), args.end());
    if (com::memberIs(member, "Echo") && kind == InvokeKind::Method) {
      if (!args.empty()) result = args[0];
      return true;
    }
    if (com::memberIs(member, "Value")) {
      if (kind == InvokeKind::PropertyGet) result = value;
      if (kind == InvokeKind::PropertyPut) value = args.back();
      return kind != InvokeKind::Method;
    }
    if (com::memberIs(member, "Item") && !args.empty()) {
      if (kind == InvokeKind::PropertyGet) result = items[args[0].toString()];
      // An indexed put carries the index first and the new value last.
      if (kind == InvokeKind::PropertyPut && args.size() == 2) items[args[0].toString()] = args[1];
      return kind != InvokeKind::Method;
    }
    if (com::memberIs(member, "Self")) {
      result = Variant(self.lock());
      return true;
    }
    if (com::memberIs(member, "Fail")) {
      result = Variant(u"half-written");
      return false;
    }
    if (com::memberIs(member, "Throw")) throw std::runtime_error("boom");
    return false;
  }
  // Weak, so the object does not own itself; Self hands out a strong reference only while a caller
  // still holds one.
  std::weak_ptr<Echo> self;
};

// Links self after creation, since make_shared gives the only shared_ptr to tie it to.
std::shared_ptr<Echo> makeEcho() {
  auto e = std::make_shared<Echo>();
  e->self = e;
  return e;
}

TEST(RtCalls, TextArgumentsCrossAsUtf16AndComeBackAsGbk) {
  auto echo = makeEcho();
  const Text gbk = "\xC4\xE3\xBA\xC3";  // 你好
  EXPECT_EQ(rt::callText(echo, "echo", {gbk}), gbk);
  ASSERT_EQ(echo->lastArgs.size(), 1u);
  EXPECT_EQ(echo->lastArgs[0], Variant(u"\u4F60\u597D"));
  // Other kinds pass as they are.
  EXPECT_DOUBLE_EQ(rt::callNumber(echo, "Echo", {2.5}), 2.5);
  // Routes to Echo although the name is in capitals.
  EXPECT_TRUE(rt::callBool(echo, "ECHO", {true}));
  EXPECT_EQ(rt::callText(echo, "Echo", {42}), "42");
  // A numeric string comes back as a number.
  EXPECT_DOUBLE_EQ(rt::callNumber(echo, "Echo", {"17"}), 17);
}

TEST(RtCalls, PropertiesWithAndWithoutIndex) {
  auto echo = makeEcho();
  EXPECT_TRUE(rt::put(echo, "Value", "\xD6\xD0"));
  EXPECT_EQ(echo->value, Variant(u"\u4E2D"));
  EXPECT_EQ(rt::getText(echo, "value"), "\xD6\xD0");
  EXPECT_TRUE(rt::putIndexed(echo, "Item", "k", 3));
  EXPECT_DOUBLE_EQ(rt::getNumber(echo, "Item", {"k"}), 3);
  // Both the property get and the method call return the same object, not a copy.
  EXPECT_EQ(rt::getObject(echo, "Self"), echo);
  EXPECT_EQ(rt::callObject(echo, "Self"), echo);
}

TEST(RtCalls, FailuresGiveEmptyValues) {
  auto echo = makeEcho();
  // A failed call's half-written result is dropped.
  EXPECT_TRUE(rt::callVariant(echo, "Fail").isEmpty());
  // A property read of a member that fails also gives empty text.
  EXPECT_EQ(rt::getText(echo, "Fail"), "");
  EXPECT_FALSE(rt::put(echo, "Fail", 1));
  EXPECT_FALSE(rt::put(echo, "NoSuchMember", 1));
  // An exception inside an object never escapes.
  EXPECT_TRUE(rt::callVariant(echo, "Throw").isEmpty());
  EXPECT_FALSE(rt::put(echo, "Throw", 1));
}

TEST(RtCalls, EmptyObjectGivesEmptyValues) {
  const com::ObjectRef none;
  EXPECT_EQ(rt::callText(none, "Echo", {"x"}), "");
  EXPECT_DOUBLE_EQ(rt::callNumber(none, "Echo", {1}), 0);
  EXPECT_FALSE(rt::callBool(none, "Echo", {true}));
  EXPECT_EQ(rt::callObject(none, "Self"), nullptr);
  EXPECT_TRUE(rt::callVariant(none, "Echo").isEmpty());
  EXPECT_EQ(rt::getText(none, "Value"), "");
  EXPECT_TRUE(rt::getBytes(none, "Value").empty());
  EXPECT_FALSE(rt::put(none, "Value", 1));
  EXPECT_FALSE(rt::putIndexed(none, "Item", 1, 2));
  rt::call(none, "Echo");  // no crash
}

// ---- creation by program id ------------------------------------------------------------------

TEST(Registry, CreatesByProgramIdIgnoringCase) {
  // The factory stays registered only while reg lives.
  com::ScopedClassOverride reg("Quavimo.Test.Echo", [] { return makeEcho(); });
  EXPECT_NE(com::createObject("Quavimo.Test.Echo"), nullptr);
  EXPECT_NE(com::createObject("QUAVIMO.test.echo"), nullptr);
  EXPECT_NE(rt::createObject("quavimo.test.echo"), nullptr);
  EXPECT_EQ(com::createObject("Quavimo.Test.Missing"), nullptr);
  // An empty program id creates nothing.
  EXPECT_EQ(com::createObject(""), nullptr);
  // Each creation is a new object.
  EXPECT_NE(com::createObject("Quavimo.Test.Echo"), com::createObject("Quavimo.Test.Echo"));
}

TEST(Registry, OverrideMakesCreationFailAndIsUndone) {
  com::ScopedClassOverride reg("Quavimo.Test.Echo", [] { return makeEcho(); });
  {
    // An override with no factory hides the registered class whatever the case of the id, and the
    // registration returns when it ends.
    com::ScopedClassOverride fail("quavimo.TEST.echo", nullptr);
    EXPECT_EQ(com::createObject("Quavimo.Test.Echo"), nullptr);
  }
  EXPECT_NE(com::createObject("Quavimo.Test.Echo"), nullptr);
  {
    // A factory that throws also gives a null object.
    com::ScopedClassOverride throwing("Quavimo.Test.Echo",
                                      []() -> com::ObjectRef { throw std::bad_alloc(); });
    EXPECT_EQ(com::createObject("Quavimo.Test.Echo"), nullptr);
  }
  EXPECT_NE(com::createObject("Quavimo.Test.Echo"), nullptr);
}

// Overriding an id that was not registered leaves no registration once the override ends.
TEST(Registry, OverrideOfUnknownIdLeavesNothingBehind) {
  {
    com::ScopedClassOverride temp("Quavimo.Test.Temp", [] { return makeEcho(); });
  }
  EXPECT_EQ(com::createObject("Quavimo.Test.Temp"), nullptr);
}

// ---- CoInitialize ----------------------------------------------------------------------------

TEST(CoInitialize, CountsPerThread) {
  // The count is per thread and may already be above zero from earlier tests on this thread, so
  // the first call's result depends on it.
  const int before = com::initCount();
  EXPECT_EQ(CoInitialize(nullptr), before == 0 ? S_OK : S_FALSE);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(com::initCount(), before + 2);

  int otherStart = -1, otherFirst = -1, otherSecond = -1, otherEnd = -1;
  // A new thread starts at 0 and its first call answers S_OK, while this thread's count stays as
  // it was.
  std::thread t([&] {
    otherStart = com::initCount();
    otherFirst = CoInitialize(nullptr);
    otherSecond = CoInitialize(nullptr);
    CoUninitialize();
    CoUninitialize();
    otherEnd = com::initCount();
  });
  t.join();
  EXPECT_EQ(otherStart, 0);
  EXPECT_EQ(otherFirst, S_OK);
  EXPECT_EQ(otherSecond, S_FALSE);
  EXPECT_EQ(otherEnd, 0);
  EXPECT_EQ(com::initCount(), before + 2);  // untouched by the other thread

  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(com::initCount(), before);
  // A stray uninitialise never drives the count below zero; the next initialise is first again.
  if (before == 0) {
    CoUninitialize();
    EXPECT_EQ(com::initCount(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }
}

}  // namespace
