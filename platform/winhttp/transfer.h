#pragma once
// One HTTP exchange on libcurl, driven step by step so callers can tell a failed send from a
// missing answer from a broken body. Connections are kept per host in a small pool of
// channels (a curl multi handle each, whose connection cache outlives the exchange), so
// requests in a row to one host reuse one connection; a channel is used by one exchange at a
// time, so threads never share a connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace net {

// Milliseconds; 0 or less waits without limit (the connect phase then has curl's own limit).
struct Timeouts {
  int resolveMs = 0;
  int connectMs = 60000;
  int sendMs = 30000;
  int receiveMs = 30000;
};

struct RequestSpec {
  std::string verb = "GET";
  std::string url;                                           // absolute http or https address
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  bool hasBody = false;
  std::string body;
  // WinHTTP's proxy list: "host:port" for every scheme, or "scheme=host:port" entries
  // separated by ';' or spaces. Empty: direct.
  std::string proxy;
  std::string serverUser, serverPassword;  // Basic, when the user is not empty
  std::string proxyUser, proxyPassword;    // Basic, when the user is not empty
  std::string proxyAuthorization;          // a ready header value for the proxy only
  // 301, 302, 303, 307 and 308 with a non-empty Location, at most 10 in a row; every other
  // answer is final.
  bool followRedirects = true;
  Timeouts timeouts;
};

// Failure codes in WinHTTP's numbering.
enum : std::uint32_t {
  kErrTimeout = 12002,
  kErrInternal = 12004,
  kErrInvalidUrl = 12005,
  kErrUnrecognizedScheme = 12006,
  kErrNameNotResolved = 12007,
  kErrCannotConnect = 12029,
  kErrConnectionError = 12030,
  kErrInvalidServerResponse = 12152,
  kErrRedirectFailed = 12156,
  kErrSecureFailure = 12175,
};

// The proxy entry that applies to a URL of `scheme` ("http" or "https"), or empty.
std::string proxyForScheme(const std::string& proxyList, const std::string& scheme);

// True when `name` is an HTTP token and `value` holds no line break or other control byte.
bool validHeader(const std::string& name, const std::string& value);

// Connections opened so far by this process's clients (for measurements).
std::uint64_t connectionsOpened();

// Called with the settings of each exchange the calling thread starts, so tests can see what
// reached the transfer (time-outs, for one, show on the wire only by waiting). Null: none.
void observeStarts(std::function<void(const RequestSpec&)> observer);

class Transfer {
 public:
  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets the exchange up; false (with error()) when the address or options are refused.
  bool start(const RequestSpec& spec);
  // Drives until the request is on the wire. False when it could not be sent.
  bool waitSent();
  // Drives until the final response's header block is complete. False when none came.
  bool waitHeaders();
  // Drives until body bytes are buffered or the exchange has ended; the bytes buffered.
  std::size_t waitData();
  // Takes up to n buffered bytes.
  std::size_t read(void* dst, std::size_t n);
  // Drives to the end; true when the whole exchange succeeded.
  bool waitDone();

  bool done() const;
  bool failed() const;          // ended with an error
  std::uint32_t error() const;  // WinHTTP-numbered failure, 0 when none
  bool headersComplete() const;
  int status() const;
  const std::string& statusLine() const;
  // Header lines of the final response, without the status line and line ends.
  const std::vector<std::string>& headerLines() const;
  std::size_t buffered() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace net
