/*
 * Sends one synchronous request through the scripting WinHTTP request object, and holds the
 * helpers both request clients share. requestViaComObject sets time-outs and proxy, opens the
 * request, completes the caller's header block with completeHeaders, and sends it one line at a
 * time through setHeader, which splits each line with headerName and headerValue. It then reads
 * the body, headers and status. The response headers pass through normaliseSetCookie before
 * collectSetCookies picks out the cookie items, which mergeCookies may fold into the caller's
 * list. COM is initialised on entry and uninitialised on both returns.
 */
#include "web/com_request.h"

#include <algorithm>
#include <climits>

#include "foundation/com_text.h"
#include "web/cookies.h"

namespace {

const Text kSetCookie = "Set-Cookie";

// The default request lines, each added when its test text is not yet in the block.
void completeHeaders(Text& block, const Text& url, HttpMethod method) {
  if (rt::findText(block, "Accept:") == -1) {
    block += block.empty() ? "Accept: */*" : "\r\nAccept: */*";
  }
  if (rt::findText(block, "Referer:") == -1) block += "\r\nReferer: " + url;
  if (rt::findText(block, "Accept-Language:") == -1) block += "\r\nAccept-Language: zh-cn";
  if (rt::findText(block, "User-Agent:") == -1) {
    block += "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
  }
  // Content-Type is added only for POST, and a Content-Type line the caller gave is kept as it is.
  if (method == kHttpPost && rt::findText(block, "Content-Type:") == -1) {
    block += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
}

// The line is split at its first ":", so "Cookie: a=1" sets the header Cookie to "a=1".
void setHeader(const com::ObjectRef& obj, const Text& line) {
  rt::call(obj, "SetRequestHeader", {headerName(line), headerValue(line)});
}

}  // namespace

Text base64Encode(const Bytes& data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Text out;
  if (data.empty()) return out;
  // r is the byte count of the last, short group; zero bytes pad it to three so the loop always
  // reads whole groups, and the characters made from the padding are then overwritten with "=".
  // Example: "M" encodes to "TQAA", then "TQ==", while "a:b" needs no padding and gives "YTpi".
  const std::size_t r = data.size() % 3;
  Bytes padded = data;
  if (r != 0) padded.resize(data.size() + 3 - r, 0);
  out.reserve(padded.size() / 3 * 4);
  for (std::size_t i = 0; i < padded.size(); i += 3) {
    const unsigned b0 = padded[i], b1 = padded[i + 1], b2 = padded[i + 2];
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) + (b1 >> 4)];
    out += kAlphabet[((b1 & 15) << 2) + (b2 >> 6)];
    out += kAlphabet[b2 & 63];
  }
  if (r == 1) out.replace(out.size() - 2, 2, "==");
  if (r == 2) out.back() = '=';
  return out;
}

Text headerName(const Text& line) {
  const int colon = rt::findText(line, ":");
  if (colon == -1) return Text();
  // The rt positions are 1-based: in "Host: x" the colon is at 5, so the name is the first 4
  // characters and the value starts at 6.
  return rt::trimSpaces(rt::leftText(line, colon - 1));
}

Text headerValue(const Text& line) {
  const int colon = rt::findText(line, ":");
  if (colon == -1) return Text();
  return rt::trimSpaces(rt::midText(line, colon + 1));
}

Text normaliseSetCookie(const Text& headerText) {
  return rt::replaceText(headerText, "set-cookie", kSetCookie, true);
}

Text collectSetCookies(const Text& headerText) {
  Text cookies;
  for (const Text& line : rt::splitText(headerText, "\r\n")) {
    // Only lines holding the exact "Set-Cookie" count, which is why the header text is normalised
    // first.
    if (rt::findText(line, kSetCookie) == -1) continue;
    // With attributes, only the part between "Set-Cookie:" and the first ";" is kept, so
    // "Set-Cookie: id=7; Path=/" gives "id=7"; without a ";" the rest of the line is the item.
    Text item = rt::findText(line, ";") != -1 ? textBetween(line, "Set-Cookie:", ";")
                                              : rt::replaceText(line, "Set-Cookie:", "", true);
    cookies += rt::trimSpaces(item) + "; ";
  }
  // Drops the final "; ", so two items give "id=7; x=1".
  return rt::leftText(cookies, rt::textLength(cookies) - 2);
}

Bytes requestViaComObject(const Text& url, HttpMethod method, const Text& bodyText, Text* cookiesIn,
                          Text* cookiesOut, Text* extraHeaders, Text* responseHeadersOut,
                          std::int32_t* statusOut, bool noRedirect, const Bytes& bodyBytes,
                          const Text& proxy, std::int32_t timeoutSeconds, const Text& proxyUser,
                          const Text& proxyPassword, std::optional<std::int32_t> proxyAuthMode,
                          com::ObjectRef* requestObject, std::optional<bool> mergeWithCookiesIn) {
  const bool merge = mergeWithCookiesIn.value_or(true);
  comInitialize();
  const Text verb = httpVerb(method);

  com::ObjectRef obj;
  // A passed object is reused, and the caller's reference keeps it alive. Otherwise a new one is
  // made; if that fails, the call returns empty and touches no out-parameter.
  if (requestObject) {
    obj = *requestObject;
  } else {
    obj = rt::createObject("WinHttp.WinHttpRequest.5.1");
    if (!obj) {
      comUninitialize();
      return Bytes();
    }
  }

  // Example: 3 gives 3000 ms for all four time-outs, while 0 or -5 give 15000.
  if (timeoutSeconds != -1) {
    // Computed wide and capped, so a huge value cannot wrap into a negative time-out.
    const long long ms =
        timeoutSeconds >= 1 ? std::min<long long>(timeoutSeconds * 1000LL, INT_MAX) : 15000;
    const int t = static_cast<int>(ms);
    rt::call(obj, "SetTimeouts", {t, t, t, t});
  }

  Text proxyAuthorization;
  if (!proxy.empty()) {
    rt::call(obj, "SetProxy", {2, proxy});
    // The Basic line needs a proxy and a user, and proxyAuthMode unset or 1: user "a" with
    // password "b" sends "Basic YTpi".
    if (!proxyUser.empty() && proxyAuthMode.value_or(1) == 1) {
      proxyAuthorization = "Basic " + base64Encode(rt::toBytes(proxyUser + ":" + proxyPassword));
    }
  }

  // Request headers can only be set on an opened request, so the proxy line and all other headers
  // follow Open.
  rt::call(obj, "Open", {verb, url, false});
  if (!proxyAuthorization.empty()) {
    rt::call(obj, "SetRequestHeader", {Text("Proxy-Authorization"), proxyAuthorization});
  }
  if (noRedirect) rt::putIndexed(obj, "Option", 6, 0);
  // Certificate errors are never ignored, so the object's ignore-flags option stays unset.

  Text block = extraHeaders ? *extraHeaders : Text();
  // The completed block is written back to the caller before any header is sent.
  completeHeaders(block, url, method);
  if (extraHeaders) *extraHeaders = block;

  // Cookie goes out in its own call, ahead of the block's lines.
  if (cookiesIn && !cookiesIn->empty()) {
    rt::call(obj, "SetRequestHeader", {Text("Cookie"), *cookiesIn});
  }
  // After completeHeaders the block is never empty. A block without "\r\n" is one line, and empty
  // lines from doubled separators are skipped.
  if (rt::findText(block, "\r\n") == -1) {
    setHeader(obj, block);
  } else {
    for (const Text& line : rt::splitText(block, "\r\n")) {
      if (!line.empty()) setHeader(obj, line);
    }
  }

  // Raw bodyBytes take precedence; bodyText is sent only when they are empty.
  if (!bodyBytes.empty()) {
    rt::call(obj, "Send", {bodyBytes});
  } else {
    rt::call(obj, "Send", {bodyText});
  }

  Bytes body = rt::getBytes(obj, "ResponseBody");
  // Normalised here so that both the caller's copy and the cookie scan see "Set-Cookie".
  const Text headers = normaliseSetCookie(rt::callText(obj, "GetallResponseHeaders"));
  if (responseHeadersOut) *responseHeadersOut = headers;
  if (statusOut) *statusOut = static_cast<std::int32_t>(rt::getNumber(obj, "Status"));

  Text collected = collectSetCookies(headers);
  // Merging needs cookiesIn passed, even if empty. mergeCookies also rewrites *cookiesIn to the
  // merged list, so cookiesIn and cookiesOut end up equal.
  if (merge && cookiesIn) collected = mergeCookies(*cookiesIn, collected);
  if (cookiesOut) *cookiesOut = collected;

  // The local reference is released while COM is still initialised.
  obj.reset();
  comUninitialize();
  return body;
}
