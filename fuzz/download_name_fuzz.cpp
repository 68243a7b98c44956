// The download-name cleaning (answerFileName, safeFileName) on whatever a server sends: the one
// place where a server's text becomes a path. Whatever the address, the content type and the
// Content-Disposition hold, the name is one plain component that stays inside the download
// folder, and it is what safeFileName promises: valid UTF-8 of at most 200 bytes, no control or
// reserved character, no leading or trailing dot or space, never empty.
//
// The input is the address, a line break, the content type, a line break, and the header's raw
// bytes (any bytes). Besides that header as it is, the same bytes are also sent percent-encoded
// as a filename* in UTF-8 and in ISO-8859-1 and as a quoted filename, so every byte sequence
// reaches the decoding and charset paths too.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

#include "platform/htmlview/download.h"

namespace {

constexpr std::size_t kMaxNameBytes = 200;

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "download name: %s: \"", what);
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02X", c);
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

bool validUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8().toStdString() == s;
}

// A name that can be handed to the file system as is, inside the download folder.
void checkName(const std::string& name) {
  if (name.empty()) fail("empty", name);
  if (name == "." || name == "..") fail("a folder reference", name);
  if (name.size() > kMaxNameBytes) fail("longer than 200 bytes", name);
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') fail("a path separator", name);
    if (c < 0x20 || c == 0x7F) fail("a control byte", name);
    if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      fail("a reserved character", name);
  }
  if (name.front() == '.' || name.front() == ' ') fail("a leading dot or space", name);
  if (name.back() == '.' || name.back() == ' ') fail("a trailing dot or space", name);
  if (!validUtf8(name)) fail("not UTF-8", name);
  // Joined onto a folder and normalised, it is still a file right inside that folder.
  const std::filesystem::path folder("/downloads");
  const std::filesystem::path joined = (folder / name).lexically_normal();
  if (joined.parent_path() != folder || joined.filename() != name) fail("leaves the folder", name);
  // A safe name is one safeFileName keeps as it is.
  if (htmlview::safeFileName(name) != name) fail("not kept by safeFileName", name);
}

bool attrChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncoded(const std::string& bytes, bool lowerHex) {
  static constexpr char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
  const char* hex = lowerHex ? kLower : kUpper;
  std::string out;
  for (unsigned char c : bytes) {
    if (attrChar(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string quoted(const std::string& bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string latin1ToUtf8(const std::string& bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()))
      .toUtf8()
      .toStdString();
}

// A header that names the file with `decoded` gives a name that starts with that name's safe form
// (the content type may add an extension), unless the safe form was cut to its length limit.
void checkNamedBy(const std::string& decoded, const std::string& name) {
  if (decoded.empty()) return;
  const std::string safe = htmlview::safeFileName(decoded);
  if (safe.size() + 16 < kMaxNameBytes && name.compare(0, safe.size(), safe) != 0)
    fail("not the name the header gave", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t line1 = input.find('\n');
  const std::size_t line2 = line1 == std::string::npos ? line1 : input.find('\n', line1 + 1);
  const std::string url = input.substr(0, line1);
  const std::string type =
      line1 == std::string::npos ? std::string() : input.substr(line1 + 1, line2 - line1 - 1);
  const std::string header = line2 == std::string::npos ? std::string() : input.substr(line2 + 1);

  checkName(htmlview::safeFileName(input));
  checkName(htmlview::safeFileName(header));
  checkName(htmlview::safeFileName(htmlview::fileNameOfUrl(url)));
  checkName(htmlview::answerFileName(url, type, header));
  checkName(htmlview::answerFileName(url, type, ""));
  (void)htmlview::isFileAnswer(type, header);

  const std::string utf8 = htmlview::answerFileName(
      url, type, "attachment; filename=x.bin; filename*=UTF-8''" + percentEncoded(header, false));
  checkName(utf8);
  checkNamedBy(header, utf8);

  const std::string latin1 = htmlview::answerFileName(
      url, type, "inline;filename*=iso-8859-1'en'" + percentEncoded(header, true));
  checkName(latin1);
  checkNamedBy(latin1ToUtf8(header), latin1);

  const std::string plain =
      htmlview::answerFileName(url, type, "attachment; filename=" + quoted(header));
  checkName(plain);
  checkNamedBy(header, plain);
  return 0;
}
