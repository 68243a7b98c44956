#pragma once
// The program's settings, read from the environment once. Every HTTP client honours:
//   QUAVIMO_CONNECT_TO  comma-separated HOST:PORT:CONNECT_HOST:CONNECT_PORT entries (libcurl's
//                       connect-to form): the URL, Host header and TLS name stay as built;
//   QUAVIMO_CA_FILE     a PEM file of further trusted certificate authorities, trusted on top
//                       of the system's own.
// and the download button uses QUAVIMO_DOWNLOAD_DIR (default: the XDG download folder).
// applySettings() puts them, and the process-wide DNS and TLS-session caches, on a curl easy
// handle; the GUI runtime's HTTP GET uses it too.

#include <curl/curl.h>

#include <atomic>
#include <string>
#include <vector>

namespace net {

struct Settings {
  std::vector<std::string> connectTo;
  std::string caFile;
  // The system bundle followed by the extra file; empty when no extra file is set (then
  // curl's default, the system bundle, applies).
  std::string caBundle;
  std::string downloadDir;
};

// Read on first use; later changes of the environment are not seen.
const Settings& settings();

// The user's download folder, read now: XDG_DOWNLOAD_DIR of user-dirs.dirs in the XDG config
// folder ("$HOME" expanded), else that variable of the environment, else ~/Downloads.
std::string userDownloadDir();

// Connect-to, trusted authorities, peer and host verification on, the shared caches.
void applySettings(CURL* easy);

// The common set-up of a plain download: http/https only (redirects too), redirects followed up
// to `maxRedirects`, HTTP errors as failures, no signals, the connect time-out, and the
// settings above.
void applyDownloadDefaults(CURL* easy, long maxRedirects, long connectTimeoutSeconds);

struct UrlParts {
  std::string scheme, host, port;
  bool operator==(const UrlParts&) const = default;
};

// The lower-case scheme, the host and the port (the scheme's default when none is named) of
// `url`, as curl reads it.
CURLUcode splitUrl(const std::string& url, UrlParts& out);

// Initialises libcurl once for the process.
void ensureCurl();

// Cancellation hook: a thread names a flag, and every transfer it runs from then on ends as
// failed soon after the flag is set (null: none). applySettings wires it into curl's progress
// callback; the request clients also test it while they wait.
void setThreadCancelFlag(const std::atomic<bool>* flag);
bool threadCancelled();

}  // namespace net
