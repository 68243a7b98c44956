/*
 * Runs one HTTP exchange over libcurl in steps the caller drives. Transfer::start sets up a pooled
 * channel, and each wait call pumps that channel's multi handle through State::drive until its own
 * condition holds or the exchange ends. The curl callbacks feed State: onHeader tracks the status,
 * the header lines and whether the answer is final, onWrite buffers the body that read() hands
 * out, and onPrereq marks the connection as standing. State follows redirects itself by restarting
 * the same easy handle on the new address, so its multi handle's connection cache can be reused.
 * When the State goes away, its channel returns to a process-wide pool keyed by scheme, host, port
 * and proxy.
 */
#include "platform/winhttp/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/text/ascii.h"
#include "platform/winhttp/settings.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// Sum over all exchanges of curl's CURLINFO_NUM_CONNECTS, added once per redirect leg and once at
// the end; atomic because transfers on several threads add to it.
std::atomic<std::uint64_t> gConnections{0};
// Per thread, so an observer set by one test thread never sees exchanges started on another.
thread_local std::function<void(const RequestSpec&)> tStartObserver;

// A multi handle keeps its connection cache while no exchange runs on it.
struct Channel {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string key;
  // Each channel pairs one easy handle with a multi handle of its own, so connections cached by
  // the multi stay with that channel as it moves through the pool.
  Channel() {
    ensureCurl();
    multi = curl_multi_init();
    easy = curl_easy_init();
  }
  // By now State's destructor has taken the easy handle out of the multi, so the two are cleaned
  // up one after the other.
  ~Channel() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// Holds idle channels for reuse, oldest at the front; a channel is either in idle_ or owned by
// exactly one State, never both, since ownership moves by unique_ptr.
class Pool {
 public:
  // Returns an idle channel whose key matches exactly, or a fresh one with that key; the key
  // includes the proxy, so exchanges through different proxies never share a connection.
  std::unique_ptr<Channel> acquire(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      // Most recently used first: its connection is the likeliest to be alive.
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->key == key) {
          auto ch = std::move(*it);
          // A reverse iterator's base() points one past its element, so std::next(it).base() is
          // the element itself.
          idle_.erase(std::next(it).base());
          return ch;
        }
      }
    }
    // Built outside the lock: creating curl handles needs no shared state.
    auto ch = std::make_unique<Channel>();
    ch->key = key;
    return ch;
  }
  // Keeps at most kMaxIdle channels; with 17 idle after the push, the least recently released one
  // is dropped.
  void release(std::unique_ptr<Channel> ch) {
    // Declared before the lock, so it is destroyed after the lock is released and the curl cleanup
    // of an evicted channel never holds up other threads.
    std::unique_ptr<Channel> evicted;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(ch));
    if (idle_.size() > kMaxIdle) {
      evicted = std::move(idle_.front());
      idle_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kMaxIdle = 16;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Channel>> idle_;
};

// A function-local static, built on first use; C++ makes that first construction thread-safe.
Pool& pool() {
  static Pool p;
  return p;
}

// Folds curl's result codes into the WinHTTP-numbered errors of transfer.h; any code not listed
// becomes a connection error.
std::uint32_t mapError(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_URL_MALFORMAT:
      return kErrInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kErrCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kErrSecureFailure;
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
      return kErrInvalidServerResponse;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return kErrInternal;
    default:
      return kErrConnectionError;
  }
}

// 300 and 304 are not here, so such answers count as final even when they carry a Location.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// followRedirect fails on the eleventh redirect, so ten in a row still succeed.
constexpr int kMaxRedirects = 10;

}  // namespace

// A running total for measurements; it never decreases.
std::uint64_t connectionsOpened() {
  return gConnections.load();
}

// Replaces this thread's observer; an empty function turns observation off.
void observeStarts(std::function<void(const RequestSpec&)> observer) {
  tStartObserver = std::move(observer);
}

// Walks entries split at ';' or space; the first bare entry is the fallback and the first
// "scheme=" entry for the scheme wins. Example: "http=a:1;b:2" gives "a:1" for http and "b:2" for
// https.
std::string proxyForScheme(const std::string& proxyList, const std::string& scheme) {
  std::string any, match;
  std::size_t i = 0;
  while (i < proxyList.size()) {
    std::size_t j = proxyList.find_first_of("; ", i);
    if (j == std::string::npos) j = proxyList.size();
    const std::string entry = proxyList.substr(i, j - i);
    // Steps past the separator; runs of separators produce empty entries, which the next line
    // skips.
    i = j + 1;
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    if (eq == std::string::npos) {
      if (any.empty()) any = entry;
    } else if (ascii::lower(entry.substr(0, eq)) == scheme && match.empty()) {
      match = entry.substr(eq + 1);
    }
  }
  return match.empty() ? any : match;
}

// Name bytes must be visible ASCII outside the separator set; value bytes may be tab or 0x80 and
// above, but no other control byte, so CR and LF can never split a header.
bool validHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// All per-exchange state; it lives on the heap behind Transfer, so the pointer handed to curl
// callbacks stays valid for the whole exchange.
struct Transfer::State {
  RequestSpec spec;
  // Null until start() gets far enough to acquire a channel; the wait calls treat null as "not
  // started".
  std::unique_ptr<Channel> ch;
  curl_slist* headers = nullptr;
  curl_slist* proxyHeaders = nullptr;
  // Where the exchange began, which bounds where credentials go, and the leg under way.
  UrlParts origin;
  std::string url;
  std::string verb;
  bool sendBody = false;
  int redirects = 0;
  // Set at the blank line that ends a header block, and cleared when followRedirect starts the
  // next leg.
  bool following = false;  // the answer under way is a redirect that will be followed
  // Whether the easy handle currently sits in the multi handle; removals are guarded by it.
  bool added = false;
  // Set only by finish(), after which drive() does nothing more.
  bool done = false;
  // Set by onPrereq; until then only curl's connect timeout applies, and after it the send and
  // receive limits do.
  bool connected = false;
  bool complete = false;  // final header block seen
  CURLcode result = CURLE_OK;
  std::uint32_t err = 0;
  int status = 0;
  std::string statusLine;
  // Header lines of the latest response block only; a new status line clears them.
  std::vector<std::string> lines;
  bool sawLocation = false;
  std::string buf;
  // Read position in buf; read() resets both once everything is consumed.
  std::size_t bufPos = 0;
  // Any header, body byte, upload progress or connection counts as activity; drive() measures idle
  // time from here.
  Clock::time_point lastActivity = Clock::now();
  // Upload byte count at the last check, so that only progress, not a steady count, refreshes
  // lastActivity.
  curl_off_t lastUp = 0;

  // Returns the channel to the pool even when the exchange stopped half way; the handle is taken
  // out of the multi first and its options are reset, so the next exchange inherits only the
  // multi's cached connections.
  ~State() {
    if (ch) {
      if (added) curl_multi_remove_handle(ch->multi, ch->easy);
      curl_easy_reset(ch->easy);
      pool().release(std::move(ch));
    }
    curl_slist_free_all(headers);
    curl_slist_free_all(proxyHeaders);
  }

  // Curl passes each header line with its line end. A status line starts a new block and resets
  // what an earlier block, such as 100 Continue or a redirect, left behind. A blank line ends the
  // block and decides whether this answer is final.
  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t len = size * n;
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    s->lastActivity = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
      s->statusLine = line;
      s->lines.clear();
      s->sawLocation = false;
      const auto sp = line.find(' ');
      // Parses the number after the first space: "HTTP/1.1 204 No Content" gives 204; with no
      // space the status stays 0.
      s->status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    } else if (line.empty()) {
      // A 1xx block is followed by another block on the same request, so it must not complete the
      // headers.
      const bool interim = s->status >= 100 && s->status < 200;
      s->following = s->spec.followRedirects && s->sawLocation && isRedirect(s->status);
      // For a redirect being followed, complete stays false, so waitHeaders keeps driving into the
      // next leg.
      if (!interim && !s->following) s->complete = true;
    } else {
      const auto colon = line.find(':');
      // An empty Location leads nowhere: that answer is the last.
      if (colon != std::string::npos &&
          ascii::lower(ascii::trim(line.substr(0, colon))) == "location" &&
          !ascii::trim(line.substr(colon + 1)).empty()) {
        s->sawLocation = true;
      }
      s->lines.push_back(line);
    }
    return len;
  }

  // Returning less than len would make curl abort, so every byte is reported as taken, even when
  // it is dropped.
  static size_t onWrite(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const size_t len = size * n;
    if (!s->following) s->buf.append(data, len);  // a redirect's own body is nobody's
    s->lastActivity = Clock::now();
    return len;
  }

  // Curl calls this once a connection stands, new or reused, right before it sends the request.
  static int onPrereq(void* user, char*, char*, int, int) {
    auto* s = static_cast<State*>(user);
    s->connected = true;
    s->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // Curl reports the connections opened for the transfer just performed, so this runs once per
  // leg, before the handle is restarted.
  void countConnects() {
    long connects = 0;
    if (curl_easy_getinfo(ch->easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
      gConnections += static_cast<std::uint64_t>(connects);
    }
  }

  // Ends the exchange once: later calls are ignored. An explicit error takes precedence over the
  // mapping of curl's code.
  void finish(CURLcode code, std::uint32_t error = 0) {
    if (done) return;
    done = true;
    result = code;
    err = error ? error : mapError(code);
    // Curl may report success on a stream that closed before a final header block arrived; that
    // still counts as a bad response.
    if (code == CURLE_OK && !complete) err = kErrInvalidServerResponse;
    countConnects();
    curl_multi_remove_handle(ch->multi, ch->easy);
    added = false;
  }

  // The verb, body and headers of the leg to `url`. Credentials for the server, and the
  // caller's Authorization and Cookie lines, go only where the exchange began.
  void applyLeg(const UrlParts& parts) {
    CURL* e = ch->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Cleared for each leg, because a verb set for an earlier leg would otherwise carry over after
    // followRedirect switches to GET.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
    if (verb == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (sendBody) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body.size()));
      // Points into spec.body, which the State owns for the whole exchange, so the data outlives
      // every leg.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, spec.body.data());
      if (verb != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      if (verb != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }

    // Scheme, host and port must all match the address the exchange began with; a redirect to
    // another port or to https on the same host counts as elsewhere.
    const bool home = parts == origin;
    curl_slist_free_all(headers);
    headers = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : spec.headers) {
      const std::string ln = ascii::lower(name);
      if (ln == "content-type") hasContentType = true;
      // Credentials for the proxy never go to the server.
      if (ln == "proxy-authorization") continue;
      if (!home && (ln == "authorization" || ln == "cookie")) continue;
      // Curl reads "Name;" as a header with an empty value, whereas "Name:" would remove the
      // header.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    if (sendBody) {
      // An empty "Expect:" stops curl from waiting for 100 Continue before it sends the body.
      headers = curl_slist_append(headers, "Expect:");
      // Send no content type unless the caller named one.
      if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
    }
    // The list was rebuilt for this leg; the earlier one was freed above, after which curl holds
    // only this one.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    if (home && !spec.serverUser.empty()) {
      curl_easy_setopt(e, CURLOPT_USERNAME, spec.serverUser.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, spec.serverPassword.c_str());
      curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    } else {
      // Cleared so that credentials set for the origin are not sent on a leg elsewhere.
      curl_easy_setopt(e, CURLOPT_USERNAME, static_cast<char*>(nullptr));
      curl_easy_setopt(e, CURLOPT_PASSWORD, static_cast<char*>(nullptr));
    }

    // The proxy list may name one proxy per scheme. Proxy-Authorization goes in the proxy's
    // own header list, which curl sends to a proxy (plain request or CONNECT) and nowhere else.
    const std::string proxy = proxyForScheme(spec.proxy, parts.scheme);
    if (proxy.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy from the environment either
    } else {
      // Curl copies string options, so proxyUrl may go out of scope after this call.
      const std::string proxyUrl = "http://" + proxy;
      curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str());
      if (!spec.proxyUser.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, spec.proxyUser.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, spec.proxyPassword.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      } else if (!spec.proxyAuthorization.empty() && !proxyHeaders) {
        const std::string line = "Proxy-Authorization: " + spec.proxyAuthorization;
        proxyHeaders = curl_slist_append(proxyHeaders, line.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxyHeaders);
      }
    }
  }

  // Sends the request on to the redirect's target on the same handle, so a connection to a
  // host already met is reused. Only the listed codes come here, as curl would follow any.
  void followRedirect() {
    // Counted before the restart, since restarting makes curl count the new leg's connections
    // afresh.
    countConnects();
    char* target = nullptr;
    curl_easy_getinfo(ch->easy, CURLINFO_REDIRECT_URL, &target);
    const std::string next = target ? target : "";
    UrlParts parts;
    // The target must be a non-empty, parsable http or https address with a host; anything else,
    // or more than kMaxRedirects hops, ends the exchange as a failed redirect.
    if (++redirects > kMaxRedirects || next.empty() || splitUrl(next, parts) != CURLUE_OK ||
        (parts.scheme != "http" && parts.scheme != "https") || parts.host.empty()) {
      finish(CURLE_TOO_MANY_REDIRECTS, kErrRedirectFailed);
      return;
    }
    // A finished easy handle must be removed from the multi and added again before the multi runs
    // it a second time.
    curl_multi_remove_handle(ch->multi, ch->easy);
    added = false;
    // As browsers do: a 303 asks for the target with GET, and so do 301 and 302 for a POST.
    if ((status == 303 && verb != "HEAD") || ((status == 301 || status == 302) && verb == "POST")) {
      verb = "GET";
      sendBody = false;
    }
    url = next;
    applyLeg(parts);
    // Resets the per-response state, so that the next leg's status line and headers start clean;
    // buf needs no reset, since onWrite dropped the redirect's body.
    following = false;
    complete = false;
    status = 0;
    statusLine.clear();
    lines.clear();
    sawLocation = false;
    lastUp = 0;
    lastActivity = Clock::now();
    if (curl_multi_add_handle(ch->multi, ch->easy) != CURLM_OK) {
      finish(CURLE_OUT_OF_MEMORY);
      return;
    }
    added = true;
  }

  // Called for each finished transfer that curl reports; a successful leg that ended in a followed
  // redirect starts the next leg instead of ending the exchange.
  void ended(CURLcode code) {
    if (code == CURLE_OK && following) {
      followRedirect();
    } else {
      finish(code);
    }
  }

  // Reading the upload count also refreshes lastActivity when bytes moved since the last check.
  bool uploading() {
    if (!sendBody) return false;
    curl_off_t up = 0;
    curl_easy_getinfo(ch->easy, CURLINFO_SIZE_UPLOAD_T, &up);
    if (up != lastUp) {
      lastUp = up;
      lastActivity = Clock::now();
    }
    // Still uploading while fewer bytes have gone out than the body holds; an empty body is never
    // uploading.
    return up < static_cast<curl_off_t>(spec.body.size());
  }

  template <class Pred>
  void drive(Pred pred) {
    // Pumps curl until pred() holds or the exchange ends. Thread cancellation, multi errors and
    // idle timeouts each end the exchange through finish().
    while (!done && !pred()) {
      if (threadCancelled()) {
        finish(CURLE_ABORTED_BY_CALLBACK);
        return;
      }
      int running = 0;
      if (curl_multi_perform(ch->multi, &running) != CURLM_OK) {
        finish(CURLE_OUT_OF_MEMORY);
        return;
      }
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(ch->multi, &queued)) {
        // Only DONE messages occur; the result they carry is either a finished leg or the end.
        if (m->msg == CURLMSG_DONE) ended(m->data.result);
      }
      if (done || pred()) return;
      int waitMs = 100;
      // Send and receive limits count from the last sign of life on an open connection.
      if (connected) {
        // Body upload and waiting for the reply have separate limits; whichever phase is under way
        // decides.
        const int limit = uploading() ? spec.timeouts.sendMs : spec.timeouts.receiveMs;
        if (limit > 0) {
          const auto idle =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastActivity)
                  .count();
          if (idle >= limit) {
            finish(CURLE_OPERATION_TIMEDOUT);
            return;
          }
          // Sleeps no longer than the limit has left. Example: receiveMs 30000 with 29950 ms idle
          // gives a 50 ms wait instead of 100.
          waitMs = static_cast<int>(std::min<long long>(waitMs, limit - idle));
        }
      }
      // Waking at least every millisecond, and at most every 100 ms, lets cancellation and the
      // timeouts above be checked in time.
      curl_multi_poll(ch->multi, nullptr, 0, std::max(waitMs, 1), nullptr);
    }
  }
};

// The State exists from construction on, so the const accessors work even before start().
Transfer::Transfer() : s_(std::make_unique<State>()) {}
Transfer::~Transfer() = default;

bool Transfer::start(const RequestSpec& spec) {
  State& s = *s_;
  // Copied, so the body and header strings curl reads from belong to the State.
  s.spec = spec;
  if (tStartObserver) tStartObserver(spec);
  ensureCurl();

  UrlParts parts;
  const CURLUcode uc = splitUrl(spec.url, parts);
  if (uc != CURLUE_OK || parts.host.empty()) {
    s.err = uc == CURLUE_UNSUPPORTED_SCHEME ? kErrUnrecognizedScheme : kErrInvalidUrl;
    return false;
  }
  if (parts.scheme != "http" && parts.scheme != "https") {
    s.err = kErrUnrecognizedScheme;
    return false;
  }
  for (const auto& [name, value] : spec.headers) {
    if (!validHeader(name, value)) {
      s.err = kErrInternal;
      return false;
    }
  }

  const std::string proxy = proxyForScheme(spec.proxy, parts.scheme);
  // Refusals above return before any channel is taken, leaving ch null.
  s.ch = pool().acquire(parts.scheme + "://" + parts.host + ":" + parts.port + "|" + proxy);
  CURL* e = s.ch->easy;
  s.origin = parts;
  s.url = spec.url;
  s.verb = spec.verb;
  // POST always carries a body, even an empty one; HEAD never does; other verbs only when the
  // caller gave one.
  s.sendBody = spec.verb != "HEAD" && (spec.hasBody || spec.verb == "POST");
  s.applyLeg(parts);

  // With headers kept separate, the proxy header list goes only to the proxy and the server list
  // only to the server.
  curl_easy_setopt(e, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Keeps curl from using signals for its timeouts, since exchanges run on several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by curl, which would follow every 3xx with a Location.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps the proxy's reply to CONNECT out of onHeader, which would otherwise take it for the
  // server's status line.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::onHeader);
  // The State's heap address stays fixed for as long as the handle is set up.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &State::onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &s);

  const Timeouts& t = spec.timeouts;
  long connectMs = 0;
  // Curl's connect timeout also covers name resolution, so the two limits are added: connect 60000
  // with resolve 5000 gives 65000. Connect 0 or less gives 0, curl's default.
  if (t.connectMs > 0) connectMs = static_cast<long>(t.connectMs) + std::max(t.resolveMs, 0);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs);

  // Runs after the options above, so any option it sets again takes its value from there.
  applySettings(e);

  if (curl_multi_add_handle(s.ch->multi, e) != CURLM_OK) {
    s.err = kErrInternal;
    return false;
  }
  // From here on, the destructor must take the handle out of the multi.
  s.added = true;
  s.lastActivity = Clock::now();
  return true;
}

bool Transfer::waitSent() {
  State& s = *s_;
  if (!s.ch) return false;
  // Waits until the body is fully handed to curl on a standing connection, or until the final
  // headers arrive first, for example when the server answers early.
  s.drive([&] { return s.complete || (s.connected && !s.uploading()); });
  // A failure before the connection stood is a failed send; later ones show on receipt.
  return !(s.done && s.err != 0 && !s.connected);
}

bool Transfer::waitHeaders() {
  State& s = *s_;
  if (!s.ch) return false;
  // Returns false when the exchange ended before the final header block.
  s.drive([&] { return s.complete; });
  return s.complete;
}

std::size_t Transfer::waitData() {
  State& s = *s_;
  if (!s.ch) return 0;
  // Returns 0 only once the exchange has ended with nothing left in the buffer: the end of the
  // body, or a failure.
  s.drive([&] { return s.buf.size() > s.bufPos; });
  return s.buf.size() - s.bufPos;
}

std::size_t Transfer::read(void* dst, std::size_t n) {
  State& s = *s_;
  // Taking less than n leaves the rest for the next call.
  const std::size_t take = std::min(n, s.buf.size() - s.bufPos);
  if (take) std::memcpy(dst, s.buf.data() + s.bufPos, take);
  s.bufPos += take;
  // Emptying the buffer once it is consumed keeps it from growing over a long body.
  if (s.bufPos == s.buf.size()) {
    s.buf.clear();
    s.bufPos = 0;
  }
  return take;
}

bool Transfer::waitDone() {
  State& s = *s_;
  if (!s.ch) return false;
  // A predicate that never holds, so only the end of the exchange stops driving.
  s.drive([] { return false; });
  return s.done && s.err == 0;
}

bool Transfer::done() const {
  return s_->done;
}
bool Transfer::failed() const {
  return s_->done && s_->err != 0;
}
std::uint32_t Transfer::error() const {
  return s_->err;
}
bool Transfer::headersComplete() const {
  return s_->complete;
}
int Transfer::status() const {
  return s_->status;
}
const std::string& Transfer::statusLine() const {
  return s_->statusLine;
}
const std::vector<std::string>& Transfer::headerLines() const {
  return s_->lines;
}
std::size_t Transfer::buffered() const {
  return s_->buf.size() - s_->bufPos;
}

}  // namespace net
