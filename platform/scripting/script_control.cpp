/*
 * Provides MSScriptControl.ScriptControl. Each control owns a Duktape heap with escapeFormatChars
 * defined in it, and runs AddCode, Eval and Run only after Language is set. invoke holds the
 * control's mutex for the whole call. Text goes in through engineText, the work runs inside
 * duk_safe_call under a watchdog deadline taken from Timeout, and takeResult turns the value left
 * on the stack into a Variant. AddCode bytecode is shared between controls through a bounded
 * process-wide cache keyed by the source text.
 */
#include "platform/scripting/script_control.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "duktape.h"
#include "platform/automation/automation.h"
#include "platform/codepage/codepage.h"
#include "platform/scripting/script_rewrite.h"

using Clock = std::chrono::steady_clock;

namespace {

// The per-heap state Duktape's time-out check reads (the heap's user data).
struct Watchdog {
  // Set only while a call runs with a positive Timeout; deadline is read only while armed is set.
  bool armed = false;
  Clock::time_point deadline;
};

}  // namespace

// Called by Duktape's executor every few hundred thousand instructions; once it answers true the
// running call throws a RangeError, and it keeps answering true until the call has unwound.
extern "C" int quavimo_duk_exec_timeout(void* udata) {
  const auto* dog = static_cast<const Watchdog*>(udata);
  return dog != nullptr && dog->armed && Clock::now() >= dog->deadline;
}

namespace scripting {

namespace {

// Only reached for an error outside every protected call, which this file never makes except
// when memory runs out while pushing arguments: there is no way to go on.
void fatalHandler(void* /*udata*/, const char* msg) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", msg ? msg : "");
  std::abort();
}

// ---- escapeFormatChars -------------------------------------------------------------------

bool isFormatChar(std::uint32_t cp) {
  // Every listed code point lies from 0x7F to 0xFFFF, so the ASCII fast path below never skips
  // one, and four hex digits always hold it.
  return (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x600 && cp <= 0x604) || cp == 0x70F ||
         cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x200C && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF0 && cp <= 0xFFFF);
}

// Decodes the (extended, CESU-8) UTF-8 sequence at s[i]; sets its length. Sequences longer
// than three bytes and stray bytes come back as one unit that is never a format character.
std::uint32_t decodeAt(const unsigned char* s, size_t len, size_t i, size_t& seqLen) {
  // A two-byte lead needs one following byte and a three-byte lead needs two. A sequence truncated
  // at the end falls through to the stray-byte case.
  const unsigned char b0 = s[i];
  if (b0 < 0x80) {
    seqLen = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && i + 1 < len) {
    seqLen = 2;
    return (static_cast<std::uint32_t>(b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
  }
  if ((b0 & 0xF0) == 0xE0 && i + 2 < len) {
    seqLen = 3;
    return (static_cast<std::uint32_t>(b0 & 0x0F) << 12) |
           (static_cast<std::uint32_t>(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  }
  seqLen = 1;
  return 0xFFFFFFFFu;
}

// Native: no C++ object with a destructor lives here (Duktape errors are longjmps).
duk_ret_t escapeFormatChars(duk_context* ctx) {
  // A non-string argument comes back unchanged. The function is declared with one argument, so
  // index 0 always exists.
  if (!duk_is_string(ctx, 0)) {
    duk_set_top(ctx, 1);
    return 1;
  }
  duk_size_t len = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(duk_get_lstring(ctx, 0, &len));
  size_t grow = 0;
  for (size_t i = 0; i < len;) {
    if (s[i] < 0x7F) {
      ++i;
      continue;
    }
    size_t seq = 1;
    const std::uint32_t cp = decodeAt(s, len, i, seq);
    if (isFormatChar(cp)) grow += 6 - seq;
    i += seq;
  }
  if (grow == 0) {
    duk_set_top(ctx, 1);
    return 1;
  }
  // The buffer lives on the value stack and is collected by the engine. The second pass fills
  // exactly len + grow bytes.
  auto* out = static_cast<unsigned char*>(duk_push_fixed_buffer(ctx, len + grow));
  static const char kHex[] = "0123456789abcdef";
  size_t o = 0;
  for (size_t i = 0; i < len;) {
    if (s[i] < 0x7F) {
      out[o++] = s[i++];
      continue;
    }
    size_t seq = 1;
    const std::uint32_t cp = decodeAt(s, len, i, seq);
    if (isFormatChar(cp)) {
      out[o++] = '\\';
      out[o++] = 'u';
      out[o++] = static_cast<unsigned char>(kHex[(cp >> 12) & 0xF]);
      out[o++] = static_cast<unsigned char>(kHex[(cp >> 8) & 0xF]);
      out[o++] = static_cast<unsigned char>(kHex[(cp >> 4) & 0xF]);
      out[o++] = static_cast<unsigned char>(kHex[cp & 0xF]);
    } else {
      std::memcpy(out + o, s + i, seq);
      o += seq;
    }
    i += seq;
  }
  duk_buffer_to_string(ctx, -1);
  return 1;
}

// newHeap runs this under duk_safe_call, so running out of memory here fails the heap's creation
// instead of reaching fatalHandler.
duk_ret_t installGlobals(duk_context* ctx, void* /*udata*/) {
  duk_push_global_object(ctx);
  duk_push_string(ctx, "escapeFormatChars");
  duk_push_c_function(ctx, escapeFormatChars, 1);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                   DUK_DEFPROP_CLEAR_ENUMERABLE);
  duk_pop(ctx);
  return 0;
}

// UTF-16 to the engine's internal form, CESU-8: each surrogate of a pair is encoded on its own,
// as the engine stores strings that come from script source, so a character outside the BMP
// is two units long however it entered. An unpaired surrogate becomes U+FFFD. A plain loop:
// whole service answers pass here.
std::string engineText(std::u16string_view w) {
  // Every UTF-16 unit becomes at most three bytes, surrogate halves and U+FFFD included, so this
  // size always suffices; it is cut to the bytes written at the end. For example, U+00E9 becomes
  // C3 A9.
  std::string out(w.size() * 3, '\0');
  char* p = out.data();
  for (size_t i = 0; i < w.size(); ++i) {
    std::uint32_t c = w[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A high surrogate counts as paired when a low one follows it, and a low one when a high one
      // precedes it. Either half of a pair is then written as its own three-byte sequence.
      const bool paired = c <= 0xDBFF
                              ? (i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
                              : (i > 0 && w[i - 1] >= 0xD800 && w[i - 1] <= 0xDBFF);
      if (!paired) c = 0xFFFD;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
    } else {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

// ---- compiled code shared between engines ------------------------------------------------

// AddCode texts compiled once per process and kept as bytecode (same build, same process, so
// the bytecode is trusted); every later engine loads it instead of compiling again. Bounded:
// large or numerous texts simply compile each time.
constexpr size_t kMaxCachedSource = 64 * 1024;
constexpr size_t kMaxCachedEntries = 32;

std::mutex& cacheMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::u16string, std::string>& bytecodeCache() {
  static std::unordered_map<std::u16string, std::string> cache;
  return cache;
}

// ---- protected jobs (natives run by duk_safe_call) ---------------------------------------

struct AddCodeJob {
  const char* source;
  size_t sourceLen;
  const char* bytecode;  // when set, loaded instead of compiling `source`
  size_t bytecodeLen;
  bool dump;  // leave the compiled function's bytecode on the stack
};

// With dump set, the function is duplicated, the copy is dumped to a bytecode buffer, and the two
// are swapped. The call then consumes the function, and the buffer is left as the single result.
duk_ret_t runAddCode(duk_context* ctx, void* udata) {
  const auto* job = static_cast<const AddCodeJob*>(udata);
  if (job->bytecode != nullptr) {
    void* buf = duk_push_fixed_buffer(ctx, job->bytecodeLen);
    std::memcpy(buf, job->bytecode, job->bytecodeLen);
    duk_load_function(ctx);
  } else {
    duk_compile_lstring(ctx, 0, job->source, job->sourceLen);
  }
  if (job->dump) {
    duk_dup(ctx, -1);
    duk_dump_function(ctx);
    duk_swap(ctx, -1, -2);
  }
  // The code's top-level result is discarded. If the code throws, the safe call fails and addCode
  // stores no bytecode.
  duk_call(ctx, 0);
  duk_pop(ctx);
  return job->dump ? 1 : 0;
}

// Plain data only: these values cross duk_safe_call, whose errors are longjmps. String text is
// owned by the caller's buffers.
struct RunArg {
  enum Kind { kUndefined, kNull, kBool, kNumber, kString } kind = kUndefined;
  double number = 0;
  bool flag = false;
  const char* text = nullptr;
  size_t textLen = 0;
};

struct RunJob {
  const char* name;
  size_t nameLen;
  const RunArg* args;
  size_t argCount;
};

duk_ret_t runFunction(duk_context* ctx, void* udata) {
  const auto* job = static_cast<const RunJob*>(udata);
  duk_push_global_object(ctx);
  duk_get_prop_lstring(ctx, -1, job->name, job->nameLen);
  if (!duk_is_function(ctx, -1)) return DUK_RET_TYPE_ERROR;
  // Reserves room for the arguments plus one inside the protected call, so a failure throws here
  // rather than outside it.
  duk_require_stack(ctx, static_cast<duk_idx_t>(job->argCount) + 1);
  for (size_t i = 0; i < job->argCount; ++i) {
    const RunArg& a = job->args[i];
    switch (a.kind) {
      case RunArg::kNull:
        duk_push_null(ctx);
        break;
      case RunArg::kBool:
        duk_push_boolean(ctx, a.flag);
        break;
      case RunArg::kNumber:
        duk_push_number(ctx, a.number);
        break;
      case RunArg::kString:
        duk_push_lstring(ctx, a.text, a.textLen);
        break;
      default:
        duk_push_undefined(ctx);
        break;
    }
  }
  duk_call(ctx, static_cast<duk_idx_t>(job->argCount));
  return 1;
}

// Receives the value to convert as its single argument and replaces it with its string form.
// ToString may throw, hence its own protected call.
duk_ret_t toStringJob(duk_context* ctx, void* /*udata*/) {
  duk_to_string(ctx, -1);
  return 1;
}

// ---- the automation object ---------------------------------------------------------------

class ScriptControl final : public com::Dispatch {
 public:
  // A failed heap creation leaves ctx_ null; ready() reports this, and the registered factory then
  // gives no object.
  ScriptControl() { ctx_ = newHeap(); }
  ~ScriptControl() override {
    if (ctx_ != nullptr) duk_destroy_heap(ctx_);
  }
  // Not copyable: the heap holds the address of watchdog_, and ctx_ is owned.
  ScriptControl(const ScriptControl&) = delete;
  ScriptControl& operator=(const ScriptControl&) = delete;

  bool ready() const { return ctx_ != nullptr; }

  bool invoke(std::string_view member, com::InvokeKind kind, std::span<const com::Variant> args,
              com::Variant& result) override {
    // One call at a time per control: the heap, the watchdog and the settings are all guarded by
    // mutex_.
    std::lock_guard lock(mutex_);
    result = com::Variant();
    // Language and Timeout answer even when there is no heap; everything below needs both a heap
    // and a method call.
    if (com::memberIs(member, "Language")) return language(kind, args, result);
    if (com::memberIs(member, "Timeout")) return timeout(kind, args, result);
    if (kind != com::InvokeKind::Method || ctx_ == nullptr) return false;
    if (com::memberIs(member, "Reset")) return reset();
    if (language_.empty()) return false;  // the control runs nothing before a language is set
    if (com::memberIs(member, "AddCode")) return args.size() == 1 && addCode(args[0]);
    if (com::memberIs(member, "Eval")) return args.size() == 1 && eval(args[0], result);
    if (com::memberIs(member, "Run")) return !args.empty() && run(args, result);
    return false;
  }

 private:
  duk_context* newHeap() {
    // The watchdog's address becomes the heap's user data, which the exec time-out check receives.
    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, &watchdog_, fatalHandler);
    if (ctx == nullptr) return nullptr;
    if (duk_safe_call(ctx, installGlobals, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
      duk_destroy_heap(ctx);
      return nullptr;
    }
    duk_set_top(ctx, 0);
    return ctx;
  }

  bool language(com::InvokeKind kind, std::span<const com::Variant> args, com::Variant& result) {
    if (kind == com::InvokeKind::PropertyGet) {
      result = com::Variant(language_);
      return true;
    }
    if (kind != com::InvokeKind::PropertyPut || args.empty()) return false;
    const std::u16string value = args.back().toString();
    const std::string ascii(value.begin(), value.end());
    if (value.size() != ascii.size()) return false;
    // Only JavaScript and JScript, as memberIs matches them, are accepted. The text is kept as
    // given and reported back by the get.
    if (!com::memberIs(ascii, "JavaScript") && !com::memberIs(ascii, "JScript")) return false;
    language_ = value;
    return true;
  }

  bool timeout(com::InvokeKind kind, std::span<const com::Variant> args, com::Variant& result) {
    if (kind == com::InvokeKind::PropertyGet) {
      result = com::Variant(static_cast<std::int32_t>(timeoutMs_));
      return true;
    }
    if (kind != com::InvokeKind::PropertyPut || args.empty()) return false;
    double ms = 0;
    if (!args.back().tryNumber(ms) || std::isnan(ms)) return false;
    // Fractions truncate toward zero, so 2.7 gives 2. Values above 1e9 are held at 1e9, which
    // keeps the get's int32 in range. Zero or a negative value turns the limit off in arm.
    timeoutMs_ = ms > 1e9 ? 1'000'000'000LL : static_cast<long long>(ms);
    return true;
  }

  // All globals and added code go with the old heap; Language and Timeout stay. If the new heap
  // cannot be made, ctx_ stays null and every later method call fails, Reset included.
  bool reset() {
    if (ctx_ != nullptr) duk_destroy_heap(ctx_);
    ctx_ = newHeap();
    return ctx_ != nullptr;
  }

  void arm() {
    // Re-armed before each call, so the limit counts from the start of that call.
    watchdog_.armed = timeoutMs_ > 0;
    watchdog_.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  }
  void disarm() { watchdog_.armed = false; }

  static std::string sourceText(const std::u16string& code) {
    if (needsMemberRewrite(code)) return engineText(quoteNonAsciiMembers(code));
    return engineText(code);
  }

  // On a cache hit the stored bytecode is loaded instead of compiled. On a miss with room, the
  // compiled function is dumped and then stored, but only after it has run successfully.
  bool addCode(const com::Variant& arg) {
    if (arg.kind() != com::Variant::Kind::String) return false;
    const std::u16string& code = arg.stringValue();
    const bool cacheable = code.size() <= kMaxCachedSource;
    std::string bytecode;
    bool cached = false;
    bool room = false;
    if (cacheable) {
      std::lock_guard lock(cacheMutex());
      auto it = bytecodeCache().find(code);
      if (it != bytecodeCache().end()) {
        bytecode = it->second;
        cached = true;
      }
      // Only a hint: another control may fill the cache in the meantime, so the size is checked
      // again before storing.
      room = bytecodeCache().size() < kMaxCachedEntries;
    }
    const std::string source = cached ? std::string() : sourceText(code);
    AddCodeJob job{source.data(), source.size(), cached ? bytecode.data() : nullptr,
                   bytecode.size(), cacheable && !cached && room};
    arm();
    // One result is requested, so afterwards the stack holds the bytecode buffer, undefined, or
    // the error object.
    const duk_int_t rc = duk_safe_call(ctx_, runAddCode, &job, 0, 1);
    disarm();
    bool ok = rc == DUK_EXEC_SUCCESS;
    if (ok && job.dump) {
      duk_size_t size = 0;
      const void* data = duk_get_buffer(ctx_, -1, &size);
      if (data != nullptr && size > 0) {
        std::lock_guard lock(cacheMutex());
        if (bytecodeCache().size() < kMaxCachedEntries) {
          bytecodeCache().emplace(code, std::string(static_cast<const char*>(data), size));
        }
      }
    }
    // Clears the result or error so values do not pile up on the heap's stack between calls.
    duk_set_top(ctx_, 0);
    return ok;
  }

  bool eval(const com::Variant& arg, com::Variant& result) {
    if (arg.kind() != com::Variant::Kind::String) return false;
    const std::string source = sourceText(arg.stringValue());
    arm();
    // takeResult runs before disarm, so an object's ToString during conversion is still under the
    // time limit.
    bool ok = duk_peval_lstring(ctx_, source.data(), source.size()) == DUK_EXEC_SUCCESS &&
              takeResult(result);
    disarm();
    duk_set_top(ctx_, 0);
    return ok;
  }

  bool run(std::span<const com::Variant> args, com::Variant& result) {
    if (args[0].kind() != com::Variant::Kind::String) return false;
    const std::string name = engineText(args[0].stringValue());
    // texts is indexed like args, with texts[0] unused. It is never resized after this point, so
    // the pointers stored in values stay valid through the call.
    std::vector<std::string> texts(args.size());
    std::vector<RunArg> values(args.size() - 1);
    for (size_t i = 1; i < args.size(); ++i) {
      const com::Variant& a = args[i];
      RunArg& v = values[i - 1];
      switch (a.kind()) {
        case com::Variant::Kind::Empty:
          v.kind = RunArg::kUndefined;
          break;
        case com::Variant::Kind::Null:
          v.kind = RunArg::kNull;
          break;
        case com::Variant::Kind::Bool:
          v.kind = RunArg::kBool;
          v.flag = a.boolValue();
          break;
        case com::Variant::Kind::Int:
        case com::Variant::Kind::Double:
          v.kind = RunArg::kNumber;
          v.number = a.toNumber();
          break;
        case com::Variant::Kind::String:
          texts[i] = engineText(a.stringValue());
          v.kind = RunArg::kString;
          v.text = texts[i].data();
          v.textLen = texts[i].size();
          break;
        default:
          return false;  // bytes and objects do not cross into the engine
      }
    }
    RunJob job{name.data(), name.size(), values.data(), values.size()};
    arm();
    bool ok =
        duk_safe_call(ctx_, runFunction, &job, 0, 1) == DUK_EXEC_SUCCESS && takeResult(result);
    disarm();
    duk_set_top(ctx_, 0);
    return ok;
  }

  // Converts the value on top of the stack.
  bool takeResult(com::Variant& result) {
    switch (duk_get_type(ctx_, -1)) {
      case DUK_TYPE_UNDEFINED:
      case DUK_TYPE_NONE:
        result = com::Variant();
        return true;
      case DUK_TYPE_NULL:
        result = com::Variant::null();
        return true;
      case DUK_TYPE_BOOLEAN:
        result = com::Variant(duk_get_boolean(ctx_, -1) != 0);
        return true;
      case DUK_TYPE_NUMBER: {
        const double d = duk_get_number(ctx_, -1);
        // Whole numbers within int32 come back as Int and the rest as Double: 3.0 gives Int 3,
        // while 2.5 and 3e10 give Double.
        if (std::trunc(d) == d && d >= std::numeric_limits<std::int32_t>::min() &&
            d <= std::numeric_limits<std::int32_t>::max()) {
          result = com::Variant(static_cast<std::int32_t>(d));
        } else {
          result = com::Variant(d);
        }
        return true;
      }
      case DUK_TYPE_STRING:
        break;
      default:
        // Objects and the rest as their ToString, which may run script code.
        if (duk_safe_call(ctx_, toStringJob, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return false;
        break;
    }
    duk_size_t len = 0;
    const char* s = duk_get_lstring(ctx_, -1, &len);
    result = com::Variant(cp::utf8ToWide(std::string_view(s ? s : "", len), true));
    return true;
  }

  std::mutex mutex_;
  // Null when heap creation failed; otherwise owned, and destroyed with the control or by Reset.
  duk_context* ctx_ = nullptr;
  Watchdog watchdog_;
  std::u16string language_;
  long long timeoutMs_ = 10000;
};

}  // namespace

void registerScriptControl() {
  com::registerClass("MSScriptControl.ScriptControl", []() -> com::ObjectRef {
    auto control = std::make_shared<ScriptControl>();
    if (!control->ready()) return nullptr;
    return control;
  });
}

}  // namespace scripting
