/*
 * Implements the synchronous WinHTTP calls on top of net::Transfer, with a thread-local last error
 * that failing calls set before they return FALSE or null. Session, connection and request objects
 * live in a process-wide map from handle value to shared_ptr, and each call looks its handle up
 * under a mutex and checks its kind before using it. A connection holds its session and a request
 * holds its connection, so closing a parent leaves its children working. A request gathers its
 * verb, address, headers, credentials and options in the Opened stage; WinHttpSendRequest starts
 * the transfer, WinHttpReceiveResponse waits for the final headers, and only after that can body
 * and headers be read.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/winhttp/transfer.h"
#include "platform/winhttp/winhttp.h"

namespace {

// Per thread, as WinHTTP's own last error is: one thread's failure never changes what another
// thread reads.
thread_local DWORD tLastError = 0;

// A length of (DWORD)-1 means the string is zero-terminated; otherwise exactly length units are
// taken, zeros included.
std::u16string wide(LPCWSTR s, DWORD length = static_cast<DWORD>(-1)) {
  if (!s) return {};
  if (length == static_cast<DWORD>(-1)) return std::u16string(s);
  return std::u16string(s, length);
}

std::string utf8(const std::u16string& s) {
  return cp::wideToUtf8(s);
}

// Helpers that record the error and return the failure value in one statement.
BOOL fail(DWORD error) {
  tLastError = error;
  return FALSE;
}
HINTERNET failHandle(DWORD error) {
  tLastError = error;
  return nullptr;
}

enum class Kind { Session, Connect, Request };

// The virtual destructor lets a shared_ptr<Handle> destroy the derived object, so a Request's
// transfer ends properly when its last reference goes.
struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
};

struct Session : Handle {
  Session() : Handle(Kind::Session) {}
  // Copied into each request as it opens; later changes to the session do not reach requests
  // already open.
  std::string proxy;  // WinHTTP proxy list, empty for none
  net::Timeouts timeouts;
};

struct Connection : Handle {
  Connection() : Handle(Kind::Connect) {}
  // Held so that the session's proxy and timeouts remain readable after the session handle is
  // closed.
  std::shared_ptr<Session> session;
  std::string host;
  INTERNET_PORT port = 0;
};

struct Request : Handle {
  Request() : Handle(Kind::Request) {}
  // Stages only move forward: Opened until send, Sent until the response headers are in, then
  // Received; most calls accept only one stage.
  enum class Stage { Opened, Sent, Received };
  std::shared_ptr<Connection> connection;
  net::RequestSpec spec;
  Stage stage = Stage::Opened;
  net::Transfer transfer;
  // Set once ReadData has reported the body failure, after which QueryDataAvailable reports it
  // too.
  bool errorReported = false;
};

std::mutex gMutex;
// The key is the object's own address, which stays unique for as long as the map holds the object.
std::unordered_map<HINTERNET, std::shared_ptr<Handle>> gHandles;

HINTERNET registerHandle(std::shared_ptr<Handle> h) {
  HINTERNET key = h.get();
  std::lock_guard lock(gMutex);
  gHandles.emplace(key, std::move(h));
  return key;
}

// Copies the shared_ptr under the lock, so a WinHttpCloseHandle on another thread cannot destroy
// the object while this call is using it.
template <class T>
std::shared_ptr<T> lookup(HINTERNET h, Kind kind) {
  std::shared_ptr<Handle> found;
  {
    std::lock_guard lock(gMutex);
    auto it = gHandles.find(h);
    if (it != gHandles.end()) found = it->second;
  }
  if (!found) {
    tLastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // A live handle of the wrong kind gets a distinct error from one that is unknown.
  if (found->kind != kind) {
    tLastError = ERROR_WINHTTP_INCORRECT_HANDLE_TYPE;
    return nullptr;
  }
  return std::static_pointer_cast<T>(found);
}

// Rejects bytes that would change the meaning of the address built in WinHttpOpenRequest, such as
// a '/' or '@' inside the host; ':' is allowed for IPv6 literals.
bool validHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || std::strchr("/?#@\\<>\"{}|^`", c)) return false;
  }
  return true;
}

// A final check with curl's own parser, so an address that curl would reject fails at open time
// instead of at send.
bool validUrl(const std::string& url) {
  CURLU* u = curl_url();
  const bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(u);
  return ok;
}

// Header lines split at CRLF; false when a line is not a well-formed header.
bool parseHeaderBlock(const std::string& block,
                      std::vector<std::pair<std::string, std::string>>& out) {
  std::size_t i = 0;
  // Using <= lets text after the last CRLF count as a line; each step moves i two past the line,
  // beyond size() at the end. Example: "A: 1\r\nB: 2" gives two pairs.
  while (i <= block.size()) {
    std::size_t j = block.find("\r\n", i);
    if (j == std::string::npos) j = block.size();
    const std::string line = block.substr(i, j - i);
    i = j + 2;
    // Blank lines, such as a closing CRLF CRLF, are skipped instead of rejected.
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = ascii::trim(line.substr(0, colon));
    std::string value = ascii::trim(line.substr(colon + 1));
    if (!net::validHeader(name, value)) return false;
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// One part of a cracked address: pointed into the caller's address when no buffer is given,
// copied (with a terminator) when one is.
void setComponent(LPCWSTR url, std::size_t start, std::size_t len, WCHAR*& ptr, DWORD& length,
                  bool& ok) {
  // A length of 0 means the caller does not want this part, so both fields stay as they are.
  if (length == 0) return;
  if (!ptr) {
    ptr = const_cast<WCHAR*>(url) + start;
    length = static_cast<DWORD>(len);
    return;
  }
  // A buffer must also hold the terminator: a 3-character host with a buffer length of 3 fails,
  // and the length is set to 4, the size needed.
  if (len + 1 > length) {
    ok = false;
    length = static_cast<DWORD>(len + 1);
    return;
  }
  std::copy_n(url + start, len, ptr);
  ptr[len] = 0;
  // On success the length excludes the terminator, as in the pointer case.
  length = static_cast<DWORD>(len);
}

}  // namespace

DWORD GetLastError() {
  return tLastError;
}
void SetLastError(DWORD error) {
  tLastError = error;
}

BOOL WinHttpCheckPlatform() {
  return TRUE;
}

BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTS* parts) {
  if (!url || !parts || parts->dwStructSize != sizeof(URL_COMPONENTS) || flags != 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  // The offsets found in s equal offsets into url, because s is built from url from its start.
  const std::u16string s = urlLength == 0 ? std::u16string(url) : std::u16string(url, urlLength);
  const auto colon = s.find(u':');
  if (colon == std::u16string::npos || colon == 0) return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  const std::string scheme = ascii::lower(utf8(s.substr(0, colon)));
  INTERNET_SCHEME nScheme = 0;
  INTERNET_PORT port = 0;
  if (scheme == "http") {
    nScheme = INTERNET_SCHEME_HTTP;
    port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (scheme == "https") {
    nScheme = INTERNET_SCHEME_HTTPS;
    port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  // Only hierarchical addresses are accepted: the scheme must be followed by "//".
  if (s.compare(colon + 1, 2, u"//") != 0) return fail(ERROR_WINHTTP_INVALID_URL);
  const std::size_t authStart = colon + 3;
  std::size_t authEnd = s.find_first_of(u"/?#", authStart);
  if (authEnd == std::u16string::npos) authEnd = s.size();

  std::size_t hostStart = authStart, userStart = authStart, userLen = 0, passStart = authStart,
              passLen = 0;
  // The last '@' inside the authority separates the user info, so an '@' in a password does not
  // end it early; the authEnd > authStart guard keeps authEnd - 1 from wrapping at an empty
  // authority.
  const auto at = s.rfind(u'@', authEnd - 1);
  if (at != std::u16string::npos && at >= authStart && authEnd > authStart) {
    const auto userColon = s.find(u':', authStart);
    // User and password split at the first ':' before the '@'; without one, everything before the
    // '@' is the user.
    if (userColon != std::u16string::npos && userColon < at) {
      userLen = userColon - authStart;
      passStart = userColon + 1;
      passLen = at - passStart;
    } else {
      userLen = at - authStart;
    }
    hostStart = at + 1;
  }
  std::size_t hostEnd = authEnd, hostPos = hostStart;
  std::size_t portPos = std::u16string::npos;
  // A bracketed IPv6 host: the address itself is returned without brackets, and only ":port" may
  // follow the ']'.
  if (hostStart < authEnd && s[hostStart] == u'[') {
    const auto close = s.find(u']', hostStart);
    if (close == std::u16string::npos || close >= authEnd) return fail(ERROR_WINHTTP_INVALID_URL);
    hostPos = hostStart + 1;
    hostEnd = close;
    if (close + 1 < authEnd) {
      if (s[close + 1] != u':') return fail(ERROR_WINHTTP_INVALID_URL);
      portPos = close + 2;
    }
  } else {
    const auto pc = s.find(u':', hostStart);
    if (pc != std::u16string::npos && pc < authEnd) {
      hostEnd = pc;
      portPos = pc + 1;
    }
  }
  const std::string host = utf8(s.substr(hostPos, hostEnd - hostPos));
  if (!validHost(host)) return fail(ERROR_WINHTTP_INVALID_URL);
  if (portPos != std::u16string::npos) {
    // At most five digits, and the port must be 1 to 65535; an empty port after ':' also fails.
    if (portPos >= authEnd || authEnd - portPos > 5) return fail(ERROR_WINHTTP_INVALID_URL);
    unsigned value = 0;
    for (std::size_t i = portPos; i < authEnd; ++i) {
      if (s[i] < u'0' || s[i] > u'9') return fail(ERROR_WINHTTP_INVALID_URL);
      value = value * 10 + (s[i] - u'0');
    }
    if (value == 0 || value > 65535) return fail(ERROR_WINHTTP_INVALID_URL);
    port = static_cast<INTERNET_PORT>(value);
  }
  // The path runs from the end of the authority up to '?' or '#', and the extra info from there to
  // the end; without a path, the path is empty.
  std::size_t extraStart = s.find_first_of(u"?#", authEnd);
  if (extraStart == std::u16string::npos) extraStart = s.size();

  bool ok = true;
  // Filled on a copy and written back even on failure, so the caller learns every size it needs at
  // once.
  URL_COMPONENTS out = *parts;
  setComponent(url, 0, colon, out.lpszScheme, out.dwSchemeLength, ok);
  setComponent(url, hostPos, hostEnd - hostPos, out.lpszHostName, out.dwHostNameLength, ok);
  setComponent(url, userStart, userLen, out.lpszUserName, out.dwUserNameLength, ok);
  setComponent(url, passStart, passLen, out.lpszPassword, out.dwPasswordLength, ok);
  setComponent(url, authEnd, extraStart - authEnd, out.lpszUrlPath, out.dwUrlPathLength, ok);
  setComponent(url, extraStart, s.size() - extraStart, out.lpszExtraInfo, out.dwExtraInfoLength,
               ok);
  out.nScheme = nScheme;
  out.nPort = port;
  *parts = out;
  if (!ok) return fail(ERROR_INSUFFICIENT_BUFFER);
  return TRUE;
}

HINTERNET WinHttpOpen(LPCWSTR /*userAgent*/, DWORD accessType, LPCWSTR proxyName,
                      LPCWSTR /*proxyBypass*/, DWORD flags) {
  // Only synchronous use is possible: calls block in the transfer until their step completes.
  if (flags & WINHTTP_FLAG_ASYNC) return failHandle(ERROR_INVALID_PARAMETER);  // sync only
  auto session = std::make_shared<Session>();
  switch (accessType) {
    case WINHTTP_ACCESS_TYPE_DEFAULT_PROXY:
    case WINHTTP_ACCESS_TYPE_NO_PROXY:
    case WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY:
      break;
    case WINHTTP_ACCESS_TYPE_NAMED_PROXY:
      session->proxy = utf8(wide(proxyName));
      // A named proxy must name something; the default and automatic types leave the list empty,
      // which means a direct connection.
      if (ascii::trim(session->proxy).empty()) return failHandle(ERROR_INVALID_PARAMETER);
      break;
    default:
      return failHandle(ERROR_INVALID_PARAMETER);
  }
  return registerHandle(std::move(session));
}

// Only the host is checked here; a port of 0 is turned into the scheme's default when a request
// opens.
HINTERNET WinHttpConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT port,
                         DWORD reserved) {
  auto session = lookup<Session>(sessionHandle, Kind::Session);
  if (!session) return nullptr;
  if (!serverName || reserved != 0) return failHandle(ERROR_INVALID_PARAMETER);
  const std::string host = utf8(wide(serverName));
  if (!validHost(host)) return failHandle(ERROR_WINHTTP_INVALID_URL);
  auto c = std::make_shared<Connection>();
  c->session = std::move(session);
  c->host = host;
  c->port = port;
  return registerHandle(std::move(c));
}

HINTERNET WinHttpOpenRequest(HINTERNET connectHandle, LPCWSTR verb, LPCWSTR objectName,
                             LPCWSTR /*version*/, LPCWSTR referrer, LPCWSTR* /*acceptTypes*/,
                             DWORD flags) {
  auto c = lookup<Connection>(connectHandle, Kind::Connect);
  if (!c) return nullptr;
  // A null verb means GET. The verb must be an HTTP token; an empty verb is swapped for "-" only
  // for the check, and the v.empty() test refuses it anyway.
  const std::string v = verb ? utf8(wide(verb)) : "GET";
  if (!net::validHeader(v.empty() ? std::string("-") : v, "") || v.empty()) {
    return failHandle(ERROR_INVALID_PARAMETER);
  }
  std::string object = objectName ? utf8(wide(objectName)) : "/";
  // The object name always starts with '/', so the address below always has a path.
  if (object.empty() || object[0] != '/') object.insert(0, "/");
  const bool secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  const INTERNET_PORT defaultPort =
      secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  const INTERNET_PORT port = c->port == INTERNET_DEFAULT_PORT ? defaultPort : c->port;
  std::string host = c->host;
  // A host containing ':' is an IPv6 literal and needs brackets in an address.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = std::string(secure ? "https://" : "http://") + host;
  if (port != defaultPort) url += ":" + std::to_string(port);
  url += object;
  if (!validUrl(url)) return failHandle(ERROR_WINHTTP_INVALID_URL);

  auto r = std::make_shared<Request>();
  r->spec.verb = v;
  r->spec.url = url;
  r->spec.proxy = c->session->proxy;
  r->spec.timeouts = c->session->timeouts;
  // An empty referrer adds no header.
  if (referrer && *referrer) r->spec.headers.emplace_back("Referer", utf8(wide(referrer)));
  r->connection = std::move(c);
  return registerHandle(std::move(r));
}

// Applies to a session, for requests opened on it later, or to a request before it is sent;
// connection handles are refused.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveMs, int connectMs, int sendMs, int receiveMs) {
  for (int t : {resolveMs, connectMs, sendMs, receiveMs}) {
    // -1 is allowed, as WinHTTP allows it for an infinite wait; anything lower is refused.
    if (t < -1) return fail(ERROR_INVALID_PARAMETER);
  }
  // -1 and 0 both wait without limit.
  const net::Timeouts t{std::max(resolveMs, 0), std::max(connectMs, 0), std::max(sendMs, 0),
                        std::max(receiveMs, 0)};
  std::shared_ptr<Handle> h;
  {
    std::lock_guard lock(gMutex);
    auto it = gHandles.find(handle);
    if (it != gHandles.end()) h = it->second;
  }
  if (!h) return fail(ERROR_INVALID_HANDLE);
  if (h->kind == Kind::Session) {
    std::static_pointer_cast<Session>(h)->timeouts = t;
  } else if (h->kind == Kind::Request) {
    auto r = std::static_pointer_cast<Request>(h);
    if (r->stage != Request::Stage::Opened) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    r->spec.timeouts = t;
  } else {
    return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  }
  return TRUE;
}

BOOL WinHttpSetCredentials(HINTERNET request, DWORD authTargets, DWORD authScheme, LPCWSTR userName,
                           LPCWSTR password, LPVOID authParams) {
  auto r = lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  // Credentials are read when the transfer starts, so they can be set only before sending.
  if (r->stage != Request::Stage::Opened) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // Basic is the one scheme this stack speaks.
  if (authScheme != WINHTTP_AUTH_SCHEME_BASIC || authParams || !userName) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const std::string user = utf8(wide(userName));
  // A null password gives an empty one, since wide() returns an empty string for null.
  const std::string pass = utf8(wide(password));
  if (user.empty()) return fail(ERROR_INVALID_PARAMETER);
  // Targets are values, not flags: server and proxy together are refused.
  if (authTargets == WINHTTP_AUTH_TARGET_SERVER) {
    r->spec.serverUser = user;
    r->spec.serverPassword = pass;
  } else if (authTargets == WINHTTP_AUTH_TARGET_PROXY) {
    r->spec.proxyUser = user;
    r->spec.proxyPassword = pass;
  } else {
    return fail(ERROR_INVALID_PARAMETER);
  }
  return TRUE;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard lock(gMutex);
    auto it = gHandles.find(handle);
    if (it != gHandles.end()) h = it->second;
  }
  if (!h) return fail(ERROR_INVALID_HANDLE);
  // The option is checked before the handle kind, so an unknown option fails the same way on any
  // live handle.
  if (option != WINHTTP_OPTION_DISABLE_FEATURE && option != WINHTTP_OPTION_ENABLE_FEATURE &&
      option != WINHTTP_OPTION_SECURITY_FLAGS) {
    return fail(ERROR_WINHTTP_INVALID_OPTION);
  }
  if (!buffer || bufferLength != sizeof(DWORD)) return fail(ERROR_INVALID_PARAMETER);
  DWORD value = 0;
  // memcpy reads the value without assuming the caller's buffer is aligned for a DWORD.
  std::memcpy(&value, buffer, sizeof value);
  if (h->kind != Kind::Request) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  auto r = std::static_pointer_cast<Request>(h);
  if (r->stage != Request::Stage::Opened) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  switch (option) {
    case WINHTTP_OPTION_DISABLE_FEATURE:
      // The stack keeps no cookies of its own, so disabling them always holds.
      if (value & ~(WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS)) {
        return fail(ERROR_INVALID_PARAMETER);
      }
      if (value & WINHTTP_DISABLE_REDIRECTS) r->spec.followRedirects = false;
      return TRUE;
    case WINHTTP_OPTION_ENABLE_FEATURE:
      // Accepted and nothing more: no step of this stack changes identity.
      if (value != WINHTTP_ENABLE_SSL_REVERT_IMPERSONATION) return fail(ERROR_INVALID_PARAMETER);
      return TRUE;
    default:
      // Certificate errors are never ignored: only "ignore nothing" is accepted.
      if (value != 0) return fail(ERROR_INVALID_PARAMETER);
      return TRUE;
  }
}

// Each line of the block is handled in turn, and lines already handled stay in the list when a
// later one fails. Names match regardless of case.
BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers) {
  auto r = lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!headers) return fail(ERROR_INVALID_PARAMETER);
  if (r->stage != Request::Stage::Opened) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  std::vector<std::pair<std::string, std::string>> parsed;
  if (!parseHeaderBlock(utf8(wide(headers, length)), parsed)) {
    return fail(ERROR_WINHTTP_INVALID_HEADER);
  }
  auto& list = r->spec.headers;
  auto find = [&](const std::string& name) {
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& h) { return ascii::lower(h.first) == ascii::lower(name); });
  };
  for (auto& [name, value] : parsed) {
    auto it = find(name);
    // REPLACE sets the value of the first header with that name; when none exists, the header is
    // added only if ADD is also given.
    if (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) {
      if (it != list.end()) {
        it->second = value;
        continue;
      }
      if (!(modifiers & WINHTTP_ADDREQ_FLAG_ADD)) return fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
    } else if ((modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) && it != list.end()) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    list.emplace_back(name, value);
  }
  return TRUE;
}

// Takes the request from Opened to Sent and drives it until the request is on the wire.
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR /*context*/) {
  auto r = lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->stage != Request::Stage::Opened) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // The whole body comes with the call: there is no streaming of a body here.
  if ((optionalLength && !optional) || totalLength != optionalLength) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (headers && headersLength) {
    // Headers given with the send are appended like WINHTTP_ADDREQ_FLAG_ADD, so they never replace
    // ones added before.
    if (!WinHttpAddRequestHeaders(request, headers, headersLength, WINHTTP_ADDREQ_FLAG_ADD)) {
      return FALSE;
    }
  }
  if (optionalLength) {
    r->spec.hasBody = true;
    // Copied, so the caller's buffer is free again once the call returns.
    r->spec.body.assign(static_cast<const char*>(optional), optionalLength);
  }
  // Set before the transfer starts, so a failed send cannot be retried on this handle: a second
  // call fails on the stage.
  r->stage = Request::Stage::Sent;
  if (!r->transfer.start(r->spec)) return fail(r->transfer.error());
  if (!r->transfer.waitSent()) return fail(r->transfer.error());
  return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved) {
  auto r = lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (reserved) return fail(ERROR_INVALID_PARAMETER);
  if (r->stage != Request::Stage::Sent) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (!r->transfer.waitHeaders()) {
    const DWORD e = r->transfer.error();
    // Guards against an empty code from the transfer, so the caller never sees success reported as
    // an error of 0.
    return fail(e ? e : ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
  }
  r->stage = Request::Stage::Received;
  return TRUE;
}

// Reports the bytes buffered, waiting for some if none are; 0 after success means the body is
// complete.
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available) {
  auto r = lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->stage != Request::Stage::Received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  std::size_t n = r->transfer.waitData();
  if (n == 0 && r->transfer.failed()) {
    if (r->errorReported) return fail(r->transfer.error());
    // The loss shows on the read: announce one byte, never what the server claimed to owe, so
    // a hostile length costs nothing.
    n = 1;
  }
  // Capped so the count fits in a DWORD and stays positive for callers that keep it signed.
  if (available) *available = static_cast<DWORD>(std::min<std::size_t>(n, 0x7FFFFFFF));
  return TRUE;
}

// Returns TRUE with *read 0 at the end of the body; a failed body is reported only once nothing
// buffered is left to hand out.
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read) {
  auto r = lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if ((!buffer && toRead) || !read) return fail(ERROR_INVALID_PARAMETER);
  if (r->stage != Request::Stage::Received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  *read = 0;
  if (toRead == 0) return TRUE;
  // Waits only when the buffer is empty, so bytes already received are returned without blocking.
  if (r->transfer.buffered() == 0) r->transfer.waitData();
  if (r->transfer.buffered() == 0 && r->transfer.failed()) {
    // Remembered so that QueryDataAvailable now fails too, instead of announcing the one byte
    // again.
    r->errorReported = true;
    return fail(r->transfer.error());
  }
  *read = static_cast<DWORD>(r->transfer.read(buffer, toRead));
  return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer,
                         LPDWORD bufferLength, LPDWORD /*index*/) {
  auto r = lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  // Only the fixed info levels are served; a custom header name is refused.
  if (!bufferLength || name) return fail(ERROR_INVALID_PARAMETER);
  if (r->stage != Request::Stage::Received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // The low 16 bits choose the level and the high bits are modifiers such as
  // WINHTTP_QUERY_FLAG_NUMBER.
  const DWORD level = infoLevel & 0xFFFF;
  const bool asNumber = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  const net::Transfer& t = r->transfer;
  std::string text;
  switch (level) {
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      if (asNumber) return fail(ERROR_INVALID_PARAMETER);
      // The raw form is the status line, each header line and a closing blank line, each ended by
      // CRLF.
      text = t.statusLine() + "\r\n";
      for (const auto& line : t.headerLines()) text += line + "\r\n";
      text += "\r\n";
      break;
    case WINHTTP_QUERY_STATUS_CODE:
      if (asNumber) {
        if (!buffer || *bufferLength < sizeof(DWORD)) {
          *bufferLength = sizeof(DWORD);
          return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        const DWORD code = static_cast<DWORD>(t.status());
        std::memcpy(buffer, &code, sizeof code);
        *bufferLength = sizeof(DWORD);
        return TRUE;
      }
      text = std::to_string(t.status());
      break;
    case WINHTTP_QUERY_STATUS_TEXT: {
      const std::string& line = t.statusLine();
      const auto sp1 = line.find(' ');
      const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
      // The text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found", and "HTTP/2
      // 200" gives an empty string.
      text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
      break;
    }
    default:
      return fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  }
  // Read as a browser reads headers, UTF-8 where a line is UTF-8; the bytes of other lines come
  // back unchanged through WC_KEEP_BYTES.
  const std::u16string w = cp::headerTextToWide(text);
  // Size in bytes with the terminator: text "OK" needs 6, and success reports 4, the length
  // without the terminator.
  const DWORD needed = static_cast<DWORD>((w.size() + 1) * sizeof(WCHAR));
  if (!buffer || *bufferLength < needed) {
    *bufferLength = needed;
    return fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, w.c_str(), needed);
  *bufferLength = needed - sizeof(WCHAR);
  return TRUE;
}

// Removes the handle from the map right away, so later calls on it fail; the object itself lives
// on while another call still holds a copy from lookup.
BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard lock(gMutex);
    auto it = gHandles.find(handle);
    if (it == gHandles.end()) return fail(ERROR_INVALID_HANDLE);
    h = std::move(it->second);
    gHandles.erase(it);
  }
  // Dropping a request's last reference destroys its transfer, which takes the handle out of curl
  // and returns the channel to the pool.
  h.reset();  // outside the lock: ending a transfer may take a moment
  return TRUE;
}
