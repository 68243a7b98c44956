/*
 * Sends one synchronous request through the WinHTTP functions and returns the body as text.
 * requestViaWinHttpApi cracks the URL, opens session, connection and request handles in that
 * order, sets credentials and options, and adds one header block. It then sends, receives and
 * reads the body in chunks, and takes the status line, Set-Cookie items and Location from the raw
 * headers. A failing step from the platform check through the receive writes its numbered text to
 * the message, and every early return runs closeAll first. Wide and unitsToBytes carry texts into
 * and out of UTF-16. When a meta tag names a character set other than gbk or gb2312, an
 * Adodb.Stream decodes the body.
 */
#include "web/winhttp_request.h"

#include <algorithm>
#include <climits>

#include "foundation/com_text.h"
#include "foundation/regex_matcher.h"
#include "platform/automation/automation.h"
#include "platform/winhttp/winhttp.h"
#include "web/code_pages.h"
#include "web/com_request.h"
#include "web/cookies.h"

namespace {

// The failure texts, GBK.
const char* const kFail700 =
    "700 \xB5\xB1\xC7\xB0\xCF\xB5\xCD\xB3\xB2\xBB\xD6\xA7\xB3\xD6WinHttp\xB7\xFE\xCE\xF1!";
// Each text starts with its three-digit number, so callers can tell the failed step from the first
// three characters of messageOut.
const char* const kFail701 = "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!";
const char* const kFail702 = "702 \xB4\xB4\xBD\xA8WinHttp\xBB\xE1\xBB\xB0\xCA\xA7\xB0\xDC!";
const char* const kFail703 = "703 \xB4\xB4\xBD\xA8WinHttp\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!";
const char* const kFail704 = "704 \xB4\xB4\xBD\xA8WinHttp\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!";
const char* const kFail705 =
    "705 \xC9\xE8\xD6\xC3\xB3\xAC\xCA\xB1\xCA\xB1\xBC\xE4\xCA\xA7\xB0\xDC!";
const char* const kFail707 =
    "707 \xC9\xE8\xD6\xC3\xB4\xFA\xC0\xED\xC6\xBE\xD6\xA4\xCA\xA7\xB0\xDC!";
const char* const kFail708 =
    "708 \xBD\xFB\xD6\xB9\xD7\xD4\xB6\xAF\xC9\xE8\xD6\xC3"
    "Cookies\xCA\xA7\xB0\xDC!";
const char* const kFail709 = "709 \xD6\xD8\xB6\xA8\xCF\xF2\xC9\xE8\xD6\xC3\xCA\xA7\xB0\xDC!";
const char* const kFail710 = "710 \xC9\xE8\xD6\xC3\xD0\xAD\xD2\xE9\xCD\xB7\xCA\xA7\xB0\xDC!";
const char* const kFail711 = "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!";
const char* const kFail712 = "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!";
const char* const kFail713 = "713 \xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!";

// Captures the name after the first "charset=" in a meta tag, allowing one non-word character
// before it: <meta charset="utf-8"> gives "utf-8".
const Text kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

// A GBK text as zero-terminated UTF-16 for the WinHTTP functions.
class Wide {
 public:
  // units_ holds the UTF-16 units plus terminator, or nothing for an empty text, and ptr then
  // gives a literal empty string so the functions never get a null pointer. length counts units
  // without the terminator, so "ab" (6 bytes) gives 2.
  explicit Wide(const Text& text) : units_(gbkToUtf16(text)) {}
  const WCHAR* ptr() const {
    return units_.empty() ? u"" : reinterpret_cast<const WCHAR*>(units_.data());
  }
  // Units without the terminator.
  DWORD length() const { return units_.empty() ? 0 : static_cast<DWORD>(units_.size() / 2 - 1); }

 private:
  Bytes units_;
};

// Copies exactly n units little-endian; a terminator comes along only when n counts it.
Bytes unitsToBytes(const WCHAR* p, std::size_t n) {
  Bytes b(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    b[2 * i] = static_cast<std::uint8_t>(p[i] & 0xFF);
    b[2 * i + 1] = static_cast<std::uint8_t>(p[i] >> 8);
  }
  return b;
}

// Adds the line plus "\r\n" only when the test text is absent. The tests end in a space, so a line
// such as "Accept:x" does not count as present.
void appendDefault(Text& block, const Text& test, bool ignoreCase, const Text& line) {
  if (rt::findText(block, test, 1, ignoreCase) == -1) block += line + "\r\n";
}

}  // namespace

Text requestViaWinHttpApi(const Text& url, HttpMethod method, const Text& bodyText, Text* cookiesIn,
                          Text* cookiesOut, const Text& extraHeaders, Text* responseHeadersOut,
                          bool noRedirect, const Text& serverUser, const Text& serverPassword,
                          const Text& proxy, const Text& proxyUser, const Text& proxyPassword,
                          std::int32_t timeoutSeconds, Text* locationOut, Text* messageOut,
                          Bytes* bodyBytesOut, std::optional<bool> mergeWithCookiesIn) {
  const bool merge = mergeWithCookiesIn.value_or(true);
  Text scratchMessage;
  // All status and failure texts land in messageOut when given, otherwise in the scratch text.
  Text& message = messageOut ? *messageOut : scratchMessage;
  RegexMatcher matcher;
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  Text result;

  // Closes in the reverse order of opening and skips null handles, so it fits every exit point.
  auto closeAll = [&] {
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    if (session) WinHttpCloseHandle(session);
  };
  // The early exits of the credential and option steps.
  auto exitWith = [&](const char* text) {
    message = text;
    closeAll();
    return Text();
  };

  // Steps up to the time-outs: a failure text, or null when all succeeded.
  const char* failure = [&]() -> const char* {
    if (!WinHttpCheckPlatform()) return kFail700;

    const Wide wideUrl(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths with null buffers make WinHttpCrackUrl return pointers into the URL itself,
    // not copies.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideUrl.ptr(), wideUrl.length(), 0, &parts)) return kFail701;
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const Text hostName = utf16ToGbk(unitsToBytes(parts.lpszHostName, parts.dwHostNameLength));
    const INTERNET_PORT port = parts.nPort;
    Bytes objectName;
    if (parts.dwUrlPathLength < 1) {
      objectName = gbkToUtf16("/");
    } else {
      std::u16string o(parts.lpszUrlPath, parts.dwUrlPathLength);
      o.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
      objectName = unitsToBytes(o.c_str(), o.size() + 1);
    }

    if (!proxy.empty()) {
      // For http the proxy text gets the "http=" prefix; for https it is passed as it stands.
      const Wide proxyName(secure ? proxy : "http=" + proxy);
      session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.ptr(), nullptr, 0);
    } else {
      session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    }
    if (!session) return kFail702;

    // The temporary Wide lives until the end of the full expression, so its pointer is valid
    // throughout the call.
    connection = WinHttpConnect(session, Wide(hostName).ptr(), port, 0);
    if (!connection) return kFail703;

    request = WinHttpOpenRequest(connection, Wide(httpVerb(method)).ptr(),
                                 reinterpret_cast<const WCHAR*>(objectName.data()), nullptr,
                                 nullptr, nullptr, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return kFail704;

    // Computed wide and capped, so a huge value cannot wrap into a negative time-out.
    const int t = timeoutSeconds > 0
                      ? static_cast<int>(std::min<long long>(timeoutSeconds * 1000LL, INT_MAX))
                      : 30000;
    if (!WinHttpSetTimeouts(request, t, t, t, t)) return kFail705;
    return nullptr;
  }();
  if (failure) {
    message = failure;
    closeAll();
    return Text();
  }

  // Basic credentials are set only when both user and password are non-empty.
  if (!serverUser.empty() && !serverPassword.empty() &&
      !WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                             Wide(serverUser).ptr(), Wide(serverPassword).ptr(), nullptr)) {
    return exitWith(kFail707);
  }
  if (!proxyUser.empty() && !proxyPassword.empty() &&
      !WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                             Wide(proxyUser).ptr(), Wide(proxyPassword).ptr(), nullptr)) {
    return exitWith(kFail707);
  }
  // The stack's own cookie handling stays off whether or not a cookie list was passed: the
  // caller's list goes out in the Cookie line below.
  DWORD feature = WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature)) {
    return exitWith(kFail708);
  }
  if (noRedirect) {
    feature = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature)) {
      return exitWith(kFail709);
    }
  }

  // The "\r\n" makes each default start on its own line.
  Text block = extraHeaders.empty() ? Text() : extraHeaders + "\r\n";
  appendDefault(block, "User-Agent: ", true,
                "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
                "Trident/5.0)");
  appendDefault(block, "Accept: ", true, "Accept: text/html, application/xhtml+xml, */*");
  appendDefault(block, "Accept-Encoding: ", true, "Accept-Encoding: gbk, GB2312");
  appendDefault(block, "Accept-Language: ", true, "Accept-Language: zh-cn");
  if (method == kHttpPost) {
    // This test alone is case-sensitive and has no trailing space.
    appendDefault(block, "Content-Type:", false, "Content-Type: application/x-www-form-urlencoded");
  }
  appendDefault(block, "Cache-Control: ", true, "Cache-Control: no-cache");
  if (cookiesIn && !cookiesIn->empty()) {
    appendDefault(block, "Cookie: ", true, "Cookie: " + *cookiesIn);
  }

  const Wide wideBlock(block);
  // ADD with REPLACE adds each line, replacing an existing header of the same name.
  if (!WinHttpAddRequestHeaders(request, wideBlock.ptr(), wideBlock.length(),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    message = kFail710;
    closeAll();
    return Text();
  }

  // A local copy gives the call a writable buffer; the GBK bytes go out as they are, with the same
  // size as both the optional and the total length.
  Text sendBody = bodyText;
  if (!WinHttpSendRequest(request, nullptr, 0, sendBody.empty() ? nullptr : sendBody.data(),
                          static_cast<DWORD>(sendBody.size()), static_cast<DWORD>(sendBody.size()),
                          0)) {
    message = kFail711;
    closeAll();
    return Text();
  }
  if (!WinHttpReceiveResponse(request, nullptr)) {
    message = kFail712;
    closeAll();
    return Text();
  }

  Bytes body;
  // The loop ends when no data is left or the query fails; a read failure keeps what was read so
  // far.
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available < 1) break;
    Bytes chunk(available, 0);
    DWORD read = 0;
    if (!WinHttpReadData(request, chunk.data(), available, &read)) {
      message = kFail713;
      break;
    }
    // Only the bytes actually read are appended.
    body.insert(body.end(), chunk.begin(), chunk.begin() + std::min(read, available));
  }

  // The first call, with no buffer, only reports the size in bytes that the second call needs.
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  Bytes headerBuffer(size, 0);
  DWORD index = 0;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           headerBuffer.empty() ? nullptr : headerBuffer.data(), &size, &index)) {
    closeAll();
    return Text();
  }
  const Text rawHeaders = utf16ToGbk(headerBuffer);

  // Positions are 1-based. From "HTTP/1.1 200 OK\r\n", position 10 is "2" and the line ends at 16,
  // so the message becomes "200 OK".
  const int lineEnd = rt::findText(rawHeaders, "\r\n", 10);
  message = lineEnd == -1 ? Text() : rt::midText(rawHeaders, 10, lineEnd - 10);

  const Text headers = normaliseSetCookie(rawHeaders);
  if (responseHeadersOut) *responseHeadersOut = headers;

  Text collected = collectSetCookies(headers);
  // The name is matched case-blind and the value starts after "Location: "; with several Location
  // lines, the last one wins.
  for (const Text& line : rt::splitText(headers, "\r\n")) {
    if (locationOut && rt::equalsIgnoreCase(rt::leftText(line, 10), "Location: ")) {
      *locationOut = rt::midText(line, 11);
    }
  }
  if (merge && cookiesIn) collected = mergeCookies(*cookiesIn, collected);
  if (cookiesOut) *cookiesOut = collected;

  if (bodyBytesOut) *bodyBytesOut = body;
  // bodyBytesOut gets the whole body; the text result stops at the first zero byte.
  const auto zero = std::find(body.begin(), body.end(), 0);
  result.assign(body.begin(), zero);

  // Brackets the matcher and stream calls, paired with CoUninitialize below.
  CoInitialize(nullptr);
  if (matcher.execute(kCharsetPattern, rt::leftText(result, 1024))) {
    const Text charset = matcher.subMatchText(1, 1);
    // The comparison is exact, so "GBK" still goes through the stream.
    if (!charset.empty() && charset != "gbk" && charset != "gb2312") {
      com::ObjectRef stream = rt::createObject("Adodb.Stream");
      if (stream) {
        // The whole body, including bytes after a zero, is written in binary mode. Position must
        // be 0 before Type can switch to text, and ReadText then decodes with the declared
        // charset.
        com::Variant bytes{body};
        rt::put(stream, "Type", 1);
        rt::put(stream, "Mode", 3);
        rt::call(stream, "Open");
        rt::call(stream, "Write", {bytes});
        rt::put(stream, "Position", 0);
        rt::put(stream, "Type", 2);
        // A character set the stream does not know would read the bytes as UTF-16: keep the
        // body as it is instead.
        if (rt::put(stream, "Charset", charset)) result = rt::callText(stream, "ReadText");
        rt::call(stream, "Close");
      }
    }
  }
  CoUninitialize();

  // Handles are closed on the success path as well.
  closeAll();
  return result;
}
