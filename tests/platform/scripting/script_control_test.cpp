/*
 * Tests the script control reached through automation. An engine is created by its program name
 * and must be set to JavaScript or JScript before any code runs. It then takes code through its
 * AddCode, Eval, Run and Reset methods, which the helpers below call with UTF-16 arguments. The
 * tests check how results map to automation kinds, that failed code leaves the engine usable, that
 * runaway scripts are stopped, and that one engine can be shared across threads.
 */
#include "platform/scripting/script_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/automation/automation.h"
#include "platform/codepage/codepage.h"

namespace {

using com::Variant;
using Kind = com::Variant::Kind;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in void functions. A
// failed creation is reported, and the caller gets the null reference.
com::ObjectRef newEngine() {
  com::ObjectRef engine = com::createObject("MSScriptControl.ScriptControl");
  EXPECT_TRUE(engine);
  EXPECT_TRUE(rt::put(engine, "Language", "JavaScript"));
  return engine;
}

// Calls a method with UTF-16 arguments; false when the call failed.
bool call(const com::ObjectRef& engine, std::string_view member, std::vector<Variant> args,
          Variant& result) {
  return engine->invoke(member, com::InvokeKind::Method, args, result);
}

// The result stays an empty Variant when the call fails, and "undefined" also comes back empty.
// Pass ok to tell the two apart.
Variant eval(const com::ObjectRef& engine, const std::u16string& script, bool* ok = nullptr) {
  Variant result;
  const bool done = call(engine, "Eval", {Variant(script)}, result);
  if (ok) *ok = done;
  return result;
}

bool addCode(const com::ObjectRef& engine, const std::u16string& code) {
  Variant ignored;
  return call(engine, "AddCode", {Variant(code)}, ignored);
}

struct EvalCase {
  const char16_t* script;
  Variant expected;
};

class EvalResult : public testing::TestWithParam<EvalCase> {};

TEST_P(EvalResult, ComesBackInItsAutomationKind) {
  auto engine = newEngine();
  bool ok = false;
  const Variant got = eval(engine, GetParam().script, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, GetParam().expected) << cp::wideToUtf8(got.toString());
}

// 2147483647 still fits in 32 bits and comes back as an integer; 2147483648 and -2147483649 do
// not, so they come back as doubles. Arrays and objects come back as their string forms. "var x=1"
// has no completion value, so it gives an empty Variant.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvalResult,
    testing::Values(
        EvalCase{u"'abc'", Variant(u"abc")}, EvalCase{u"'中文：\\u2028'", Variant(u"中文：\u2028")},
        EvalCase{u"40+2", Variant(42)}, EvalCase{u"-7", Variant(-7)},
        EvalCase{u"2147483647", Variant(2147483647)},
        EvalCase{u"2147483648", Variant(2147483648.0)},
        EvalCase{u"-2147483649", Variant(-2147483649.0)}, EvalCase{u"1.5", Variant(1.5)},
        EvalCase{u"true", Variant(true)}, EvalCase{u"undefined", Variant()},
        EvalCase{u"null", Variant::null()}, EvalCase{u"[1,'a']", Variant(u"1,a")},
        EvalCase{u"({})", Variant(u"[object Object]")},
        // Completion values of statement lists.
        EvalCase{u"var x=5; x", Variant(5)}, EvalCase{u"x=5; if(false){}", Variant(5)},
        EvalCase{u"var x=1", Variant()},
        EvalCase{u"var a=''; for (var k in {p:1,q:2}) {a=a+ k+','; }", Variant(u"p,q,")},
        // Non-BMP characters come back as one surrogate pair.
        EvalCase{u"'\\ud83d\\ude00'", Variant(u"\U0001F600")}));

// Before a language is set, Eval fails. VBScript is refused. The property name matches in any
// letter case, and "JScript" reads back as written.
TEST(ScriptControl, LanguageMustBeJavaScriptBeforeCodeRuns) {
  com::ObjectRef engine = com::createObject("MSScriptControl.ScriptControl");
  ASSERT_TRUE(engine);
  bool ok = true;
  eval(engine, u"1", &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(rt::put(engine, "Language", "VBScript"));
  EXPECT_TRUE(rt::put(engine, "language", "JScript"));
  EXPECT_EQ(rt::getText(engine, "Language"), "JScript");
  EXPECT_EQ(eval(engine, u"1", &ok), Variant(1));
  EXPECT_TRUE(ok);
}

TEST(ScriptControl, AddCodeDeclaresGlobalsAndFailsOnBadCode) {
  // Twice: the second engine runs the cached bytecode of the same text.
  const std::u16string code = u"var counter=3; function twice(v){return v*2;} var 名字={};";
  for (int round = 0; round < 2; ++round) {
    auto engine = newEngine();
    ASSERT_TRUE(addCode(engine, code));
    EXPECT_EQ(eval(engine, u"twice(counter)"), Variant(6));
    EXPECT_EQ(eval(engine, u"typeof 名字"), Variant(u"object"));
    EXPECT_EQ(eval(engine, u"counter++"), Variant(3)) << "each engine has its own globals";
  }
  auto engine = newEngine();
  // Both a syntax error and a script that throws make AddCode fail. Neither stops the engine from
  // taking later code.
  EXPECT_FALSE(addCode(engine, u"function ("));
  EXPECT_FALSE(addCode(engine, u"throw new Error('x')"));
  EXPECT_TRUE(addCode(engine, u"var after=1"));
  EXPECT_EQ(eval(engine, u"after"), Variant(1));
}

TEST(ScriptControl, FailedEvalKeepsEarlierStatementsAndEngineUsable) {
  auto engine = newEngine();
  bool ok = true;
  // The error comes at the third statement. v=2 has already run and stays, while v=4 never runs.
  eval(engine, u"var v=1; v=2; missing.member=3; v=4", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(eval(engine, u"v"), Variant(2));
  eval(engine, u"'unterminated", &ok);
  EXPECT_FALSE(ok);
}

TEST(ScriptControl, RunCallsAGlobalFunctionWithDataArguments) {
  auto engine = newEngine();
  ASSERT_TRUE(addCode(engine,
                      u"function join(a,b,c){return a+'|'+b+'|'+c;}"
                      u"function fail(){throw 1;}"));
  Variant result;
  // Arguments go in as data. The quoted text is never parsed as code, so the x=1 inside it leaves
  // x undefined.
  ASSERT_TRUE(call(engine, "Run",
                   {Variant(u"join"), Variant(u"'; x=1; '"), Variant(2.5), Variant(true)}, result));
  EXPECT_EQ(result, Variant(u"'; x=1; '|2.5|true"));
  EXPECT_EQ(eval(engine, u"typeof x"), Variant(u"undefined"));
  // A character outside the BMP is two units whichever way it enters.
  ASSERT_TRUE(addCode(engine, u"function size(s){return s.length+':'+'😀'.length;}"));
  ASSERT_TRUE(call(engine, "Run", {Variant(u"size"), Variant(u"\U0001F600")}, result));
  EXPECT_EQ(result, Variant(u"2:2"));
  // A lone high surrogate (D800) comes back as U+FFFD, and an empty string passes as an empty
  // argument.
  ASSERT_TRUE(call(engine, "Run",
                   {Variant(u"join"), Variant(u"\U0001F600"), Variant(u"\xD800"), Variant(u"")},
                   result));
  EXPECT_EQ(result, Variant(u"\U0001F600|\xFFFD|"));
  // Run fails both when the function throws and when no function has that name.
  EXPECT_FALSE(call(engine, "Run", {Variant(u"fail")}, result));
  EXPECT_FALSE(call(engine, "Run", {Variant(u"nothing")}, result));
}

TEST(ScriptControl, ChineseMembersAfterADot) {
  auto engine = newEngine();
  // Member names after a dot may hold Chinese characters, even a full-width colon. The same text
  // inside a string literal comes back unchanged.
  ASSERT_TRUE(addCode(engine, u"var da={}; da.作者：='甲'; da.评论=[1];"));
  EXPECT_EQ(eval(engine, u"da.作者：+da.评论.length"), Variant(u"甲1"));
  EXPECT_EQ(eval(engine, u"'da.作者：'"), Variant(u"da.作者："));
}

TEST(ScriptControl, RunawayScriptsAreStopped) {
  auto engine = newEngine();
  ASSERT_TRUE(rt::put(engine, "Timeout", 100));
  EXPECT_EQ(rt::getNumber(engine, "Timeout"), 100);
  ASSERT_TRUE(
      addCode(engine, u"function spin(){return spin2();} function spin2(){return spin();}"));
  // Each script runs until stopped: a plain endless loop, a loop that catches inside itself,
  // mutual recursion, unbounded recursion, and a deeply nested JSON parse. Every one must fail,
  // and the 1+1 after the loop shows the engine still answers.
  for (const char16_t* script :
       {u"while(true){}", u"for(;;){try{while(true){}}catch(e){}}", u"spin()",
        u"(function r(){return 1+r();})()", u"JSON.parse(new Array(100000).join('['))"}) {
    bool ok = true;
    eval(engine, script, &ok);
    EXPECT_FALSE(ok) << cp::wideToUtf8(script);
  }
  EXPECT_EQ(eval(engine, u"1+1"), Variant(2));
}

TEST(ScriptControl, EscapeFormatCharsWritesLowercaseEscapes) {
  auto engine = newEngine();
  EXPECT_EQ(eval(engine, u"escapeFormatChars('a\\u00ad\\u00a0\\u200c\\ufeff\\uffff中')"),
            Variant(u"a\\u00ad\u00a0\\u200c\\ufeff\\uffff中"));
  // The helper is callable but does not show up when the global object is enumerated.
  EXPECT_EQ(eval(engine, u"var n=0; for (var k in this) { if (k=='escapeFormatChars') n++; } n"),
            Variant(0));
}

// Code added on one thread is visible to an Eval made on another, so the engine is not tied to the
// thread that created it.
TEST(ScriptControl, EngineMadeOnOneThreadWorksOnAnother) {
  com::ObjectRef engine;
  std::thread([&] {
    engine = newEngine();
    addCode(engine, u"var n=0");
  }).join();
  Variant got;
  std::thread([&] { got = eval(engine, u"n+1"); }).join();
  EXPECT_EQ(got, Variant(1));
}

// bump reads n, spins, then writes n+1. If two calls interleaved, increments would be lost and the
// total would fall below 4 × 100 = 400.
TEST(ScriptControl, ConcurrentCallsOnOneEngineAreSerialised) {
  auto engine = newEngine();
  ASSERT_TRUE(
      addCode(engine, u"var n=0; function bump(){var v=n; for(var i=0;i<50;i++){} n=v+1;}"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) eval(engine, u"bump()");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(eval(engine, u"n"), Variant(400));
}

// Reset drops the globals that AddCode declared.
TEST(ScriptControl, ResetDropsEverything) {
  auto engine = newEngine();
  ASSERT_TRUE(addCode(engine, u"var kept=1"));
  Variant ignored;
  ASSERT_TRUE(call(engine, "Reset", {}, ignored));
  EXPECT_EQ(eval(engine, u"typeof kept"), Variant(u"undefined"));
}

}  // namespace
