/*
 * Holds a JSON value as a global variable, "da" by default, inside a JavaScript script-control
 * engine. It reads and changes the value by evaluating script text built from the variable name
 * and a member path. Strings enter as escaped literals, and numbers in 13-digit general form. The
 * engine reference is swapped and read under a mutex and can be shared by copies made with copy
 * and documentOf. A prelude installed when an engine is created supplies member counting, JSON
 * loading and an escaping stringify.
 */
#include "foundation/script_json.h"

#include <cmath>
#include <limits>

#include "foundation/com_text.h"
#include "platform/codepage/codepage.h"

// One line of ASCII script. JSON.stringify wraps the engine's own with escapeFormatChars (a
// native of the script control) so the output escapes exactly the record format's set.
// load__json is how parse hands a text to the engine: as an argument, read by JSON.parse.
const char* const kJsonPreludeScript =
    "function get__count(o){var n=-2;for(var k in o){n++;}return n;}"
    "if(typeof JSON!='object'){JSON={};}"
    "(function(s,q){JSON.stringify=function(v,r,g){var t=s(v,r,g);"
    "return typeof t=='string'?q(t):t;};})(JSON.stringify,escapeFormatChars);"
    "if(typeof Object.prototype.toJSONString!='function'){"
    "Object.prototype.toJSONString=function(f){return JSON.stringify(this,f);};"
    "Object.prototype.parseJSON=function(f){return JSON.parse(this,f);};}"
    "function load__json(n,t){var g=(function(){return this;})();g[n]=null;"
    "if(t===''){g[n]=undefined;return false;}g[n]=JSON.parse(t);return g[n]!=null;}";

namespace {

const char* const kScriptControlId = "MSScriptControl.ScriptControl";

// A single-quoted script string literal holding exactly the characters of `value`. Everything
// but printable ASCII is written as a \u escape, so the literal is pure ASCII: no character of
// the value can end the literal or the line, whatever its code page bytes.
Text quoteLiteral(const Text& value) {
  static const char kHex[] = "0123456789abcdef";
  // Converts to UTF-16 first, so each escape covers one UTF-16 unit whatever the GBK byte count.
  const std::u16string wide = cp::gbkToWide(value);
  Text out;
  out.reserve(wide.size() + 2);
  out.push_back('\'');
  for (char16_t c : wide) {
    if (c == u'\\' || c == u'\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\u";
      out.push_back(kHex[(c >> 12) & 0xF]);
      out.push_back(kHex[(c >> 8) & 0xF]);
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('\'');
  return out;
}

// Numbers as text, in scripts and in what getText returns.
Text format13g(double value) {
  return rt::formatGeneral(value, 13);
}

Text decimal(std::int32_t value) {
  return std::to_string(value);
}

std::int32_t truncateToInt(double value) {
  // NaN becomes 0, and values beyond the int32 range clamp to its ends, e.g. 3e9 gives 2147483647;
  // other values truncate toward zero, so -2.7 gives -2.
  if (std::isnan(value)) return 0;
  if (value >= std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value <= std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

ScriptJson::ScriptJson() {
  varName = "da";
  initEngine();
}

ScriptJson::~ScriptJson() {
  teardown();
}

void ScriptJson::teardown() {
  {
    std::lock_guard lock(engineMutex_);
    // The engine is released under the lock before COM is uninitialised.
    engine.reset();
  }
  comUninitialize();
}

com::ObjectRef ScriptJson::currentEngine() const {
  std::lock_guard lock(engineMutex_);
  // Returns a copy of the reference, so callers use the engine without holding the lock.
  return engine;
}

Text ScriptJson::evalText(const Text& script) {
  return rt::callText(currentEngine(), "Eval", {script});
}
double ScriptJson::evalNumber(const Text& script) {
  return rt::callNumber(currentEngine(), "Eval", {script});
}
bool ScriptJson::evalBool(const Text& script) {
  return rt::callBool(currentEngine(), "Eval", {script});
}
void ScriptJson::evalOnly(const Text& script) {
  rt::call(currentEngine(), "Eval", {script});
}

Text ScriptJson::bracketJoin(const Text& path) const {
  // A path starting with "[" joins directly, e.g. "[0].a" gives da[0].a, while "a.b" gives da.a.b.
  if (!path.empty() && path[0] == '[') return varName + path;
  return varName + "." + path;
}

Text ScriptJson::target(const Text& path) const {
  // An empty path targets the root variable itself.
  return path.empty() ? varName : varName + "." + path;
}

ScriptJson::ScriptJson(const Text& name, com::ObjectRef shared)
    : varName(name), engine(std::move(shared)) {}

std::unique_ptr<ScriptJson> ScriptJson::copy() {
  return std::unique_ptr<ScriptJson>(new ScriptJson(varName, currentEngine()));
}

void ScriptJson::initEngine() {
  // An existing engine is kept; creation happens outside the lock, and only the finished engine is
  // published.
  if (currentEngine()) return;
  comInitialize();
  com::ObjectRef created = rt::createObject(kScriptControlId);
  // On failure the engine stays null, and later parse calls return false.
  if (!created) return;
  rt::put(created, "Language", "JavaScript");
  rt::call(created, "AddCode", {kJsonPreludeScript});
  rt::call(created, "Eval", {"var " + varName + "={}"});
  std::lock_guard lock(engineMutex_);
  engine = std::move(created);
}

bool ScriptJson::parse(const Text& text) {
  {
    std::lock_guard lock(engineMutex_);
    if (!engine) return false;  // a failed engine start is final
    // parse drops the current engine and builds a new one, so earlier variables go; copies still
    // sharing the old engine keep it.
    engine.reset();
  }
  initEngine();
  const com::ObjectRef e = currentEngine();
  if (!e) return false;
  evalOnly("var " + varName + "=null");
  // The text travels as an argument and is read by JSON.parse: never run as script.
  rt::call(e, "Run", {"load__json", varName, text});
  // Empty text leaves the variable undefined, and null != undefined is false in script, so parse
  // returns false.
  return evalBool("null !=" + varName);
}

Text ScriptJson::toText() {
  return evalText("JSON.stringify(" + varName + ")");
}

void ScriptJson::setMember(const Text& path, const Text& value, bool isJson) {
  if (!isJson) {
    evalOnly(varName + "." + path + "=" + quoteLiteral(value));
    return;
  }
  // JSON values are evaluated as script, and an empty value becomes an empty object.
  evalOnly(varName + "." + path + "= eval(" + (value.empty() ? Text("{}") : value) + ")");
}

void ScriptJson::setMemberJson(const Text& path, const Text& json) {
  evalOnly(varName + "." + path + "= eval(" + json + ")");
}

void ScriptJson::setMemberNumber(const Text& path, double value) {
  evalOnly(varName + "." + path + "=" + format13g(value));
}

double ScriptJson::getNumber(const Text& path) {
  return evalNumber(varName + "." + path);
}

Text ScriptJson::getMemberJson(const Text& path) {
  return evalText("JSON.stringify(" + varName + "." + path + ")");
}

Text ScriptJson::getText(const Text& path, bool asJson) {
  if (asJson) return evalText("JSON.stringify(" + bracketJoin(path) + ")");
  if (!currentEngine()) return Text();
  // Numbers are formatted to 13 significant digits here rather than by the engine.
  if (valueType(path) == kJsonNumber) return format13g(getNumber(path));
  return evalText(bracketJoin(path));
}

std::unique_ptr<ScriptJson> ScriptJson::documentOf(const Text& json) {
  auto temporary = std::make_unique<ScriptJson>();
  temporary->parse(json);
  // The copy shares the temporary's engine and keeps it alive after the temporary is destroyed.
  std::unique_ptr<ScriptJson> result = temporary->copy();
  temporary.reset();
  return result;
}

std::unique_ptr<ScriptJson> ScriptJson::getObject(const Text& path) {
  // The member is serialised and parsed into a separate engine, so changes to the result do not
  // reach this document.
  return documentOf(evalText("JSON.stringify(" + bracketJoin(path) + ")"));
}

std::int32_t ScriptJson::memberCount(const Text& path) {
  const Text counted = path.empty() ? varName : bracketJoin(path);
  // The prelude's counter starts at -2, so the two prototype methods it adds, which memberNames
  // also strips, are not counted.
  return truncateToInt(evalNumber("get__count(" + counted + ")"));
}

void ScriptJson::pushValue(const Text& value, const Text& path, bool raw) {
  const Text t = target(path);
  // A target that is not an array is replaced by a new array before the push, e.g. a target
  // holding 5 becomes [value].
  evalOnly("if (Object.prototype.toString.call(" + t + ") != '[object Array]') { " + t +
           "=new Array();} " + t + ".push(" + (raw ? value : quoteLiteral(value)) + ")");
}

std::unique_ptr<ScriptJson> ScriptJson::getElementObject(std::int32_t index, const Text& path) {
  return documentOf(evalText("JSON.stringify(" + target(path) + "[" + decimal(index) + "])"));
}

Text ScriptJson::getElementText(std::int32_t index, const Text& path, bool asJson) {
  const Text element = target(path) + "[" + decimal(index) + "]";
  return evalText(asJson ? "JSON.stringify(" + element + ")" : element);
}

void ScriptJson::setElement(std::int32_t index, const Text& value, bool raw) {
  evalOnly(varName + "[" + decimal(index) + "]=" + (raw ? value : quoteLiteral(value)));
}

void ScriptJson::removeElement(std::int32_t index) {
  evalOnly(varName + ".splice(" + decimal(index) + ",1)");
}

void ScriptJson::removeElementAtPath(const Text& path) {
  auto temporary = std::make_unique<ScriptJson>();
  // E.g. "list[2]" gives key "list" and index "2". The array is serialised, parsed into a
  // temporary engine, has element 2 spliced out and is written back.
  const Text key = textBeforeMarker(path, "[");
  const Text indexText = textBetween(path, "[", "]");
  const Text array = getText(key, true);
  temporary->parse(array);
  temporary->removeElement(rt::textToInt(indexText));
  setMemberJson(key, temporary->toText());
}

void ScriptJson::deleteMember(const Text& path) {
  evalOnly("delete " + varName + "." + path);
}

void ScriptJson::resetRoot(JsonValueType type) {
  // Null and object reset to an empty object, array to an empty array, and any other type leaves
  // the root unchanged.
  if (type == kJsonNull || type == kJsonObject) {
    evalOnly("var " + varName + "={}");
  } else if (type == kJsonArray) {
    evalOnly("var " + varName + "=new Array()");
  }
}

void ScriptJson::setRoot(const Text& value, bool raw) {
  evalOnly(varName + "=" + (raw ? value : quoteLiteral(value)));
}

bool ScriptJson::hasMember(const Text& path) {
  return evalBool(varName + "." + path + " !=null");
}

std::int32_t ScriptJson::memberNames(std::vector<Text>& names, const Text& path) {
  Text listed = evalText("var ary=''; for (var key in " + target(path) + ") {ary=ary+ key+','; }");
  // Drops the prototype methods the prelude adds, which for-in also lists.
  listed = rt::replaceText(listed, "toJSONString,", "");
  listed = rt::replaceText(listed, "parseJSON,", "");
  evalOnly("ary=null");
  names = rt::splitText(listed, ",");
  return static_cast<std::int32_t>(names.size());
}

JsonValueType ScriptJson::valueType(const Text& path) {
  const Text t = target(path);
  // The == comparison also treats an undefined target as null.
  if (evalBool(t + "==null")) return kJsonNull;
  const Text kind = evalText("typeof (" + t + ")");
  if (kind == "string") return kJsonString;
  if (kind == "object") {
    // Arrays are told from other objects by their serialised form starting with "[".
    return evalText("JSON.stringify(" + t + ")").starts_with("[") ? kJsonArray : kJsonObject;
  }
  if (kind == "number") return kJsonNumber;
  if (kind == "boolean") return kJsonBoolean;
  return kJsonUnknown;
}

void ScriptJson::clear() {
  evalOnly(varName + "={}");
}
