#pragma once
// The automation layer: variants, objects called late-bound by member name, object creation by
// program id, and the per-thread COM initialisation count.
//
// Stand-ins implement com::Dispatch. Member names are matched without regard to ASCII case.
// A failed call reports false and leaves the result empty; nothing throws out of this layer.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text/text.h"

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

// Counted per thread: the first call on a thread gives S_OK, later ones S_FALSE; every call,
// whatever its result, needs one CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

namespace com {

// The calling thread's open initialisations.
int initCount();

class Dispatch;
// A counted reference to an automation object; empty when there is none.
using ObjectRef = std::shared_ptr<Dispatch>;

class Variant {
 public:
  enum class Kind { Empty, Null, Bool, Int, Double, String, Bytes, Object };

  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(std::int32_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(std::u16string v) : v_(std::move(v)) {}
  Variant(const char16_t* v) : v_(std::u16string(v)) {}
  Variant(Bytes v) : v_(std::move(v)) {}
  Variant(ObjectRef v) : v_(std::move(v)) {}
  Variant(const char*) = delete;  // say which code page: use fromText or a u"" literal

  static Variant null() {
    Variant v;
    v.v_ = NullTag{};
    return v;
  }
  // A GBK text as a UTF-16 string.
  static Variant fromText(const Text& gbk);
  // A header text as the request stand-ins read it (cp::headerTextToWide): toText gives the
  // bytes that reading kept back, where any other string's lone surrogates become "?".
  static Variant headerText(std::u16string wide);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isEmpty() const { return kind() == Kind::Empty; }

  // Direct access; each is only valid for its kind.
  bool boolValue() const { return std::get<bool>(v_); }
  std::int32_t intValue() const { return std::get<std::int32_t>(v_); }
  double doubleValue() const { return std::get<double>(v_); }
  const std::u16string& stringValue() const { return std::get<std::u16string>(v_); }
  const Bytes& bytesValue() const { return std::get<Bytes>(v_); }
  const ObjectRef& objectValue() const { return std::get<ObjectRef>(v_); }

  // Conversions as the runtime makes them. Values that do not convert give the empty value
  // of the kind asked for (0, false, empty text, no object) and false from the try forms.
  bool tryNumber(double& out) const;
  double toNumber() const;
  bool toBool() const;
  std::u16string toString() const;
  Text toText() const;  // toString in GBK
  Bytes toBytes() const;
  ObjectRef toObject() const;

  // By value: a header text equals the plain string of the same units.
  bool operator==(const Variant& other) const { return v_ == other.v_; }

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  std::variant<std::monostate, NullTag, bool, std::int32_t, double, std::u16string, Bytes,
               ObjectRef>
      v_;
  bool keptBytes_ = false;
};

enum class InvokeKind { PropertyGet, PropertyPut, Method };

class Dispatch {
 public:
  virtual ~Dispatch() = default;
  // Calls `member`. For a property put the value to write is the last argument and earlier
  // arguments are indexes. Returns false when the member is unknown or the call failed; the
  // result is then left empty.
  virtual bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
                      Variant& result) = 0;
};

// ASCII case-insensitive member name comparison.
bool memberIs(std::string_view name, std::string_view expected);

using Factory = std::function<ObjectRef()>;
// Registers (or replaces) the factory of a program id. A null factory makes creation fail.
void registerClass(std::string_view progId, Factory factory);
// Creates the object; empty when the id is unknown or its factory gives nothing.
ObjectRef createObject(std::string_view progId);

// Replaces a program id's factory for the lifetime of this object (tests).
class ScopedClassOverride {
 public:
  ScopedClassOverride(std::string progId, Factory factory);
  ~ScopedClassOverride();
  ScopedClassOverride(const ScopedClassOverride&) = delete;
  ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

 private:
  std::string progId_;
  Factory previous_;
};

}  // namespace com

namespace rt {

// The runtime's late-bound calls, with its calling rules: texts cross as GBK to UTF-16 and
// back, the caller picks the kind of the result, and a failed call or a call on an empty
// object gives the empty value of that kind.

// An argument: GBK texts become UTF-16 strings; other values pass as they are.
struct Arg {
  com::Variant value;
  Arg(const Text& t) : value(com::Variant::fromText(t)) {}
  Arg(const char* t) : value(com::Variant::fromText(t)) {}
  Arg(bool v) : value(v) {}
  Arg(int v) : value(static_cast<std::int32_t>(v)) {}
  Arg(double v) : value(v) {}
  Arg(const Bytes& v) : value(v) {}
  Arg(const com::ObjectRef& v) : value(v) {}
  Arg(com::Variant v) : value(std::move(v)) {}
};
using Args = std::initializer_list<Arg>;

com::ObjectRef createObject(const Text& progId);

// Method calls.
com::Variant callVariant(const com::ObjectRef& obj, std::string_view member, Args args = {});
void call(const com::ObjectRef& obj, std::string_view member, Args args = {});
Text callText(const com::ObjectRef& obj, std::string_view member, Args args = {});
double callNumber(const com::ObjectRef& obj, std::string_view member, Args args = {});
bool callBool(const com::ObjectRef& obj, std::string_view member, Args args = {});
com::ObjectRef callObject(const com::ObjectRef& obj, std::string_view member, Args args = {});

// Property reads (with optional index arguments).
com::Variant getVariant(const com::ObjectRef& obj, std::string_view member, Args index = {});
Text getText(const com::ObjectRef& obj, std::string_view member, Args index = {});
double getNumber(const com::ObjectRef& obj, std::string_view member, Args index = {});
bool getBool(const com::ObjectRef& obj, std::string_view member, Args index = {});
Bytes getBytes(const com::ObjectRef& obj, std::string_view member, Args index = {});
com::ObjectRef getObject(const com::ObjectRef& obj, std::string_view member, Args index = {});

// Property writes; false when the write failed.
bool put(const com::ObjectRef& obj, std::string_view member, const Arg& value);
bool putIndexed(const com::ObjectRef& obj, std::string_view member, const Arg& index,
                const Arg& value);

}  // namespace rt
