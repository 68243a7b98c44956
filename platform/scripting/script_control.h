#pragma once
// "MSScriptControl.ScriptControl" on Duktape.
//
// Members (names matched without regard to ASCII case):
//   Language (get/put)  "JavaScript" or "JScript"; must be written before any code runs.
//   Timeout (get/put)   milliseconds a call may run before it is stopped and fails; default
//                       10000; -1 or 0 for none.
//   AddCode(code)       runs the statements of `code` in the global scope.
//   Eval(expr)          evaluates `expr` in the global scope (statement lists too) and returns
//                       the completion value: string as String, number as Int when whole and
//                       within 32 bits (else Double), boolean as Bool, undefined as Empty, null
//                       as Null, anything else as its script ToString.
//   Run(name, args...)  calls the global function `name` with string, number and boolean
//                       arguments, returning its result as Eval does.
//   Reset()             drops all code and variables.
// A call whose script throws, fails to compile or runs out of time fails.
//
// Besides the language's own globals every engine offers the non-enumerable global function
// escapeFormatChars(text): `text` with the invisible and format characters (U+007F-009F,
// U+00AD, U+0600-0604, U+070F, U+17B4-17B5, U+200C-200F, U+2028-202F, U+2060-206F, U+FEFF,
// U+FFF0-FFFF) written as \u escapes with lowercase hex digits. Applied to the output of
// JSON.stringify it gives a JSON text whose every string is safe to embed in script.
//
// Each object owns one Duktape heap behind its own mutex: it may be used from any thread,
// one call at a time.

namespace scripting {

void registerScriptControl();

}  // namespace scripting
