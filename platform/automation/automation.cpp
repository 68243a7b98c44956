/*
 * Implements the automation layer in-process: CoInitialize and CoUninitialize as a per-thread
 * counter, a registry of object factories keyed by lowercased program id, Variant conversions, and
 * rt helpers that call members. registerClass or ScopedClassOverride fill the registry, and
 * createObject looks a factory up and runs it. Each rt call, get and put passes through one invoke
 * that copies the arguments into Variants and calls the object's invoke. A null object, a refused
 * member or an exception gives an empty Variant, which the conversions turn into 0, false, empty
 * text or null. Text crosses the boundary as GBK through the cp conversions.
 */
#include "platform/automation/automation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/codepage/codepage.h"
#include "platform/text/ascii.h"

namespace {
// Each thread counts its own initialisations.
thread_local int tInitCount = 0;

// Function-local statics are built on first use, so a registration made while another file's
// statics initialise still finds them.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, com::Factory, std::less<>>& registry() {
  static std::map<std::string, com::Factory, std::less<>> r;
  return r;
}
}  // namespace

// Only a thread's first call returns S_OK; later ones return S_FALSE until the count drops back to
// zero.
HRESULT CoInitialize(void* /*reserved*/) {
  return tInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // An unmatched call is ignored, so the count never goes negative.
  if (tInitCount > 0) --tInitCount;
}

namespace com {

int initCount() {
  return tInitCount;
}

// Only ASCII letters are folded, so "OPEN" matches "Open" while other bytes must be equal.
bool memberIs(std::string_view name, std::string_view expected) {
  if (name.size() != expected.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = name[i], b = expected[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void registerClass(std::string_view progId, Factory factory) {
  std::lock_guard lock(registryMutex());
  // Registering the same id again replaces its factory.
  registry()[ascii::lower(progId)] = std::move(factory);
}

ObjectRef createObject(std::string_view progId) {
  Factory f;
  {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(ascii::lower(progId));
    if (it == registry().end()) return nullptr;
    // The factory is copied out and run after the lock is released, so a factory may itself create
    // objects or register classes. An unknown id, an empty factory or a throwing factory all give
    // null.
    f = it->second;
  }
  if (!f) return nullptr;
  try {
    return f();
  } catch (...) {
    return nullptr;
  }
}

ScopedClassOverride::ScopedClassOverride(std::string progId, Factory factory)
    : progId_(ascii::lower(progId)) {
  std::lock_guard lock(registryMutex());
  auto& slot = registry()[progId_];
  // The previous factory is kept so the destructor can put it back, or erase the id when there was
  // none.
  previous_ = std::move(slot);
  slot = std::move(factory);
}

ScopedClassOverride::~ScopedClassOverride() {
  std::lock_guard lock(registryMutex());
  if (previous_) {
    registry()[progId_] = std::move(previous_);
  } else {
    registry().erase(progId_);
  }
}

Variant Variant::fromText(const Text& gbk) {
  return Variant(cp::gbkToWide(gbk));
}

Variant Variant::headerText(std::u16string wide) {
  Variant v(std::move(wide));
  // Marks the string so toText converts it with wideToGbkKeepingBytes instead of wideToGbk.
  v.keptBytes_ = true;
  return v;
}

namespace {
// Leading spaces, sign, digits, fraction, exponent: the whole string must be a number.
bool parseNumber(const std::u16string& s, double& out) {
  std::string ascii;
  ascii.reserve(s.size());
  for (char16_t c : s) {
    // Any non-ASCII unit means the string is not a number.
    if (c > 0x7F) return false;
    ascii.push_back(static_cast<char>(c));
  }
  size_t b = ascii.find_first_not_of(" \t\r\n");
  size_t e = ascii.find_last_not_of(" \t\r\n");
  // A string of only whitespace is not a number.
  if (b == std::string::npos) return false;
  ascii = ascii.substr(b, e - b + 1);
  if (ascii.empty()) return false;
  // Only plain decimal forms; strtod's hex, inf and nan forms are not numbers here.
  for (char c : ascii) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  }
  // from_chars, not strtod: the decimal point must not follow the process locale.
  const char* b0 = ascii.data();
  const char* e0 = ascii.data() + ascii.size();
  // from_chars takes no leading '+', so one is skipped here; "+5" gives 5, while "+", "+-1" and
  // "++1" fail.
  if (*b0 == '+') {
    ++b0;
    if (b0 == e0 || *b0 == '-' || *b0 == '+') return false;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(b0, e0, v);
  // The whole rest must be consumed: "1e" and "1.2.3" stop early and fail.
  if (ec != std::errc() || end != e0) return false;
  out = v;
  return true;
}

std::u16string asciiToWide(const std::string& s) {
  // Widens byte by byte, which is right only for ASCII such as digits.
  return std::u16string(s.begin(), s.end());
}
}  // namespace

bool Variant::tryNumber(double& out) const {
  // Empty, bytes and object values have no number; strings must pass parseNumber.
  switch (kind()) {
    case Kind::Bool:
      out = boolValue() ? 1 : 0;
      return true;
    case Kind::Int:
      out = intValue();
      return true;
    case Kind::Double:
      out = doubleValue();
      return true;
    case Kind::String:
      return parseNumber(stringValue(), out);
    default:
      return false;
  }
}

double Variant::toNumber() const {
  double d = 0;
  // A failed conversion is indistinguishable from a real 0.
  return tryNumber(d) ? d : 0;
}

bool Variant::toBool() const {
  switch (kind()) {
    case Kind::Bool:
      return boolValue();
    case Kind::Int:
      return intValue() != 0;
    case Kind::Double:
      return doubleValue() != 0 && !std::isnan(doubleValue());
    case Kind::String: {
      const auto& s = stringValue();
      // Only these three spellings are true; other strings count as true only when they are a
      // nonzero number, so "2" is true and "yes" false.
      if (s == u"true" || s == u"True" || s == u"TRUE") return true;
      double d = 0;
      return parseNumber(s, d) && d != 0;
    }
    default:
      return false;
  }
}

std::u16string Variant::toString() const {
  switch (kind()) {
    case Kind::Bool:
      return boolValue() ? u"true" : u"false";
    case Kind::Int:
      return asciiToWide(std::to_string(intValue()));
    case Kind::Double: {
      double d = doubleValue();
      if (std::isnan(d)) return u"NaN";
      if (std::isinf(d)) return d > 0 ? u"Infinity" : u"-Infinity";
      char buf[64];
      // Whole numbers as their digits; others with the 15 significant digits of a double.
      if (d == std::floor(d) && std::fabs(d) < 1e15) {
        // 42.0 becomes "42"; 0.1 and anything at or past 1e15 go through formatGeneral with 15
        // significant digits.
        std::snprintf(buf, sizeof buf, "%.0f", d);
      } else {
        return asciiToWide(rt::formatGeneral(d, 15));
      }
      return asciiToWide(buf);
    }
    case Kind::String:
      return stringValue();
    default:
      return u"";
  }
}

Text Variant::toText() const {
  // Strings convert directly; other kinds go through toString first, so true becomes "true".
  if (kind() == Kind::String)
    return keptBytes_ ? cp::wideToGbkKeepingBytes(stringValue()) : cp::wideToGbk(stringValue());
  return cp::wideToGbk(toString());
}

Bytes Variant::toBytes() const {
  if (kind() == Kind::Bytes) return bytesValue();
  return {};
}

ObjectRef Variant::toObject() const {
  if (kind() == Kind::Object) return objectValue();
  return nullptr;
}

}  // namespace com

namespace rt {

using com::InvokeKind;
using com::Variant;

namespace {
Variant invoke(const com::ObjectRef& obj, std::string_view member, InvokeKind kind,
               std::initializer_list<Arg> args, bool* ok = nullptr) {
  Variant result;
  bool done = false;
  if (obj) {
    std::vector<Variant> values;
    values.reserve(args.size());
    for (const Arg& a : args) values.push_back(a.value);
    try {
      done = obj->invoke(member, kind, values, result);
    } catch (...) {
      done = false;
    }
    // A partly filled result from a refused member is discarded.
    if (!done) result = Variant();
  }
  if (ok) *ok = done;
  return result;
}
}  // namespace

com::ObjectRef createObject(const Text& progId) {
  return com::createObject(progId);
}

Variant callVariant(const com::ObjectRef& obj, std::string_view member, Args args) {
  // Method calls; the typed variants below convert the result, so a failure reads as "", 0, false
  // or null.
  return invoke(obj, member, InvokeKind::Method, args);
}
void call(const com::ObjectRef& obj, std::string_view member, Args args) {
  invoke(obj, member, InvokeKind::Method, args);
}
Text callText(const com::ObjectRef& obj, std::string_view member, Args args) {
  return callVariant(obj, member, args).toText();
}
double callNumber(const com::ObjectRef& obj, std::string_view member, Args args) {
  return callVariant(obj, member, args).toNumber();
}
bool callBool(const com::ObjectRef& obj, std::string_view member, Args args) {
  return callVariant(obj, member, args).toBool();
}
com::ObjectRef callObject(const com::ObjectRef& obj, std::string_view member, Args args) {
  return callVariant(obj, member, args).toObject();
}

Variant getVariant(const com::ObjectRef& obj, std::string_view member, Args index) {
  // The arguments are passed as property indexes of a PropertyGet.
  return invoke(obj, member, InvokeKind::PropertyGet, index);
}
Text getText(const com::ObjectRef& obj, std::string_view member, Args index) {
  return getVariant(obj, member, index).toText();
}
double getNumber(const com::ObjectRef& obj, std::string_view member, Args index) {
  return getVariant(obj, member, index).toNumber();
}
bool getBool(const com::ObjectRef& obj, std::string_view member, Args index) {
  return getVariant(obj, member, index).toBool();
}
Bytes getBytes(const com::ObjectRef& obj, std::string_view member, Args index) {
  return getVariant(obj, member, index).toBytes();
}
com::ObjectRef getObject(const com::ObjectRef& obj, std::string_view member, Args index) {
  return getVariant(obj, member, index).toObject();
}

// Unlike the call helpers, put reports whether the object accepted the value.
bool put(const com::ObjectRef& obj, std::string_view member, const Arg& value) {
  bool ok = false;
  invoke(obj, member, InvokeKind::PropertyPut, {value}, &ok);
  return ok;
}
bool putIndexed(const com::ObjectRef& obj, std::string_view member, const Arg& index,
                const Arg& value) {
  bool ok = false;
  // The index goes first and the value second, so the object sees them as args[0] and args[1].
  invoke(obj, member, InvokeKind::PropertyPut, {index, value}, &ok);
  return ok;
}

}  // namespace rt
