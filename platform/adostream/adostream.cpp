/*
 * Implements the "Adodb.Stream" automation object: bytes written in binary mode are collected in
 * one buffer and decoded with iconv into UTF-16 text when read in text mode. invoke dispatches on
 * the member name, compared case-insensitively, and on the call kind: methods first, then property
 * reads and writes. All calls share the open flag, the buffer, the position, the type and the
 * character set, so order matters. Open comes before Write or a Position write, Type changes only
 * at position 0, and ReadText decodes from the position to the end and moves the position there.
 */
#include "platform/adostream/adostream.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/automation/automation.h"
#include "platform/text/ascii.h"

namespace {

using com::InvokeKind;
using com::Variant;

// Any unit above 0x7F yields an empty name rather than a cut-down one.
std::string asciiOf(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c > 0x7F) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The iconv name for a character-set name, or empty when iconv does not know it.
std::string iconvName(const std::string& charset) {
  // Lowercased first, so "Unicode" and "UTF-16" both become UTF-16LE.
  std::string name = ascii::lower(charset);
  if (name == "unicode" || name == "utf-16") name = "UTF-16LE";
  // GB2312 pages are read as code page 936, its superset, as browsers do: strict GB2312 loses
  // GBK-only characters and reads A1 A4 as a middle dot that GBK text cannot hold.
  if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "cp936") name = "CP936";
  // A name is accepted only if iconv can open a converter from it to UTF-16LE; the probe
  // descriptor is closed at once and decode opens its own.
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  iconv_close(cd);
  return name;
}

// Converts in rounds through a 4096-byte buffer; each round's output is turned into code units
// before the error is looked at, so text before a bad byte is kept.
std::u16string decode(const std::string& bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-16LE", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::size_t skip = 0;
  // A UTF-8 byte-order mark is no part of the text.
  if (ascii::lower(charset) == "utf-8" && bytes.rfind("\xEF\xBB\xBF", 0) == 0) skip = 3;
  std::u16string out;
  char* in = const_cast<char*>(bytes.data()) + skip;
  std::size_t inLeft = bytes.size() - skip;
  char buf[4096];
  // Reads byte pairs as little-endian units, matching the UTF-16LE target.
  auto flush = [&](char* end) {
    for (char* p = buf; p + 1 < end; p += 2) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                          (static_cast<unsigned char>(p[1]) << 8)));
    }
  };
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    const std::size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
    flush(o);
    if (rc == static_cast<std::size_t>(-1)) {
      // The buffer filled up; the next round starts with an empty one.
      if (errno == E2BIG) continue;
      if (errno == EINVAL) {  // cut off at the end: one mark for the rest
        out.push_back(u'\xFFFD');
        break;
      }
      // A bad or cut-off sequence: mark it and go on after its first byte.
      out.push_back(u'\xFFFD');
      // Skips one byte and resets the shift state, so a bad sequence costs one U+FFFD per byte it
      // could not resync past.
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // A final call with no input writes out any pending shift sequence.
  char* o = buf;
  std::size_t oLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  flush(o);
  iconv_close(cd);
  return out;
}

class AdoStream : public com::Dispatch {
 public:
  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    using com::memberIs;
    if (kind == InvokeKind::Method) {
      if (memberIs(member, "Open")) {
        // Opening an open stream fails; a successful Open empties the buffer and rewinds.
        if (open_) return false;
        open_ = true;
        data_.clear();
        position_ = 0;
        return true;
      }
      if (memberIs(member, "Close")) {
        if (!open_) return false;
        open_ = false;
        data_.clear();
        position_ = 0;
        return true;
      }
      if (memberIs(member, "Write") && args.size() == 1) {
        if (!open_ || type_ != 1 || args[0].kind() != Variant::Kind::Bytes) return false;
        const Bytes& b = args[0].bytesValue();
        // Overwrites from the position and extends the buffer as needed: for "abcd" at position 1,
        // writing 5 bytes replaces the last 3 and the size becomes 6, position 6.
        data_.replace(position_, std::min(b.size(), data_.size() - position_),
                      reinterpret_cast<const char*>(b.data()), b.size());
        position_ += b.size();
        return true;
      }
      if (memberIs(member, "ReadText") && args.size() <= 1) {
        if (!open_ || type_ != 2) return false;
        std::u16string text = decode(data_.substr(position_), charset_);
        // -1 and -2 both mean all of the text; any value below -2 fails. A count of 3 on 10
        // decoded units returns the first 3.
        double count = -1;
        if (args.size() == 1 && (!args[0].tryNumber(count) || count < -2)) return false;
        if (count >= 0 && count < static_cast<double>(text.size())) {
          text.resize(static_cast<std::size_t>(count));
        }
        // The position goes to the end even when fewer units were returned, so the rest cannot be
        // read again.
        position_ = data_.size();
        result = Variant(std::move(text));
        return true;
      }
      return false;
    }
    const bool put = kind == InvokeKind::PropertyPut;
    // A property write takes exactly one argument, a read none.
    if (put ? args.size() != 1 : !args.empty()) return false;
    double n = 0;
    if (memberIs(member, "Type")) {
      if (!put) return result = Variant(type_), true;
      // Only 1 or 2, and only while the position is 0, as it is right after Open or Close.
      if (!args[0].tryNumber(n) || (n != 1 && n != 2) || position_ != 0) return false;
      type_ = static_cast<std::int32_t>(n);
      return true;
    }
    if (memberIs(member, "Mode")) {
      if (!put) return result = Variant(mode_), true;
      // Accepted from 0 to 0x400000 and only while closed; nothing else in this class reads it.
      if (!args[0].tryNumber(n) || n < 0 || n > 0x400000 || open_) return false;
      mode_ = static_cast<std::int32_t>(n);
      return true;
    }
    if (memberIs(member, "Position")) {
      if (!put) return result = Variant(static_cast<std::int32_t>(position_)), true;
      // Valid positions run from 0 to the size inclusive, and only while open.
      if (!open_ || !args[0].tryNumber(n) || n < 0 || n > static_cast<double>(data_.size())) {
        return false;
      }
      position_ = static_cast<std::size_t>(n);
      return true;
    }
    if (memberIs(member, "Size") && !put) {
      result = Variant(static_cast<std::int32_t>(data_.size()));
      return true;
    }
    if (memberIs(member, "Charset")) {
      if (!put) return result = Variant(std::u16string(charsetName_)), true;
      // charset_ keeps the iconv name used for decoding, charsetName_ the name as given, which
      // reads return: "gb2312" decodes as CP936 but reads back as "gb2312".
      const std::string name = iconvName(asciiOf(args[0].toString()));
      if (name.empty()) return false;
      charset_ = name;
      charsetName_ = args[0].toString();
      return true;
    }
    return false;
  }

 private:
  // A new stream is binary, closed and decodes as UTF-16LE under the name "Unicode".
  std::int32_t type_ = 1;
  std::int32_t mode_ = 0;
  bool open_ = false;
  std::string data_;
  std::size_t position_ = 0;
  std::string charset_ = "UTF-16LE";
  std::u16string charsetName_ = u"Unicode";
};

}  // namespace

void registerAdoStreamClass() {
  com::registerClass("Adodb.Stream", [] { return std::make_shared<AdoStream>(); });
}
