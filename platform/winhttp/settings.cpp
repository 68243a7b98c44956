/*
 * Builds `net::Settings` once from the environment, along with one process-wide curl share. That
 * share holds the DNS and TLS-session caches, the connect-to list, and the combined CA bundle
 * exposed as an anonymous memory file. `applySettings` attaches all of these to an easy handle,
 * plus the per-thread cancel check; `applyDownloadDefaults` adds download options first. Because
 * `shared()` reads `settings()`, the environment is read no later than the first configured
 * handle. The download folder resolution follows the XDG user-dirs file, then the environment,
 * then ~/Downloads.
 */
#include "platform/winhttp/settings.h"

#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/text/ascii.h"

namespace net {
namespace {

// Removes space, tab, CR and LF; an all-blank string gives "".
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A missing or unreadable file gives "", so an absent extra CA file leaves only the system bundle.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Prefers curl's built-in CA path and falls back to a fixed path when curl reports none.
std::string systemBundlePath() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info && info->cainfo && *info->cainfo) return info->cainfo;
  return "/etc/ssl/certs/ca-certificates.crt";
}

// Uses HOME when it is set and non-empty, else the password entry, else "/".
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// XDG_DOWNLOAD_DIR of a user-dirs.dirs file (shell assignments: "$HOME/path" or "/path"); the
// last valid one, as the shell that reads the file would keep; empty when there is none.
std::string userDirsDownloadDir(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::string line, found;
  const std::string key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size()), path;
    if (!value.empty() && value.front() == '"') {
      // Inside quotes, a backslash keeps the next character literally, and the value ends at the
      // first unescaped quote.
      for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        path += value[i];
      }
    } else {
      path = value;
    }
    // The prefix is replaced only when followed by '/' or the end. With home "/home/u", "$HOME/Dl"
    // becomes "/home/u/Dl", while "$HOMEX/a" stays as is and is then dropped as relative.
    for (const std::string prefix : {"$HOME", "${HOME}"}) {
      if (path.compare(0, prefix.size(), prefix) == 0 &&
          (path.size() == prefix.size() || path[prefix.size()] == '/')) {
        path = home + path.substr(prefix.size());
        break;
      }
    }
    if (!path.empty() && path.front() == '/') found = path;  // relative paths are not allowed
  }
  return found;
}

Settings load() {
  Settings s;
  if (const char* v = std::getenv("QUAVIMO_CONNECT_TO")) {
    std::stringstream ss(v);
    std::string item;
    // Blank items are dropped: " a:443:b:8443 , ," yields one entry.
    while (std::getline(ss, item, ',')) {
      item = trim(item);
      if (!item.empty()) s.connectTo.push_back(item);
    }
  }
  if (const char* v = std::getenv("QUAVIMO_CA_FILE")) s.caFile = trim(v);
  if (!s.caFile.empty()) {
    // OpenSSL takes one CA source per handle here: make one bundle of both, once.
    s.caBundle = readFile(systemBundlePath());
    // A newline goes between the two files so the last certificate of one cannot run into the
    // first of the other.
    if (!s.caBundle.empty() && s.caBundle.back() != '\n') s.caBundle.push_back('\n');
    s.caBundle += readFile(s.caFile);
  }
  if (const char* v = std::getenv("QUAVIMO_DOWNLOAD_DIR")) s.downloadDir = trim(v);
  // An unset or blank variable falls back to the XDG lookup.
  if (s.downloadDir.empty()) s.downloadDir = userDownloadDir();
  return s;
}

struct Shared {
  CURLSH* share = nullptr;
  curl_slist* connectTo = nullptr;
  std::string caPath;  // the combined bundle, when there is one
  // One mutex per curl lock-data kind, so DNS and TLS-session access do not block each other.
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

// The access kind is ignored, so shared reads are exclusive as well.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Shared*>(user)->locks[data].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* user) {
  static_cast<Shared*>(user)->locks[data].unlock();
}

Shared& shared() {
  // Lives for the whole process: handles may still use it during static destruction.
  static Shared* s = [] {
    ensureCurl();
    auto* sh = new Shared;
    sh->share = curl_share_init();
    curl_share_setopt(sh->share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(sh->share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(sh->share, CURLSHOPT_USERDATA, sh);
    curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The bundle goes to curl as a file: curl copies an in-memory bundle for every transfer,
    // while a file is read once per connection and cached. An anonymous memory file needs no
    // clean-up.
    const std::string& bundle = settings().caBundle;
    if (!bundle.empty()) {
      // If memfd creation fails or the write is short, `caPath` stays empty; curl then uses its
      // default bundle without the extra file. The descriptor stays open so the /proc path remains
      // valid.
      const int fd = memfd_create("quavimo-ca", MFD_CLOEXEC);
      if (fd >= 0 &&
          write(fd, bundle.data(), bundle.size()) == static_cast<ssize_t>(bundle.size())) {
        sh->caPath = "/proc/self/fd/" + std::to_string(fd);
      }
    }
    // The list is built once and kept for the whole process, since every easy handle points at it.
    for (const auto& entry : settings().connectTo) {
      sh->connectTo = curl_slist_append(sh->connectTo, entry.c_str());
    }
    return sh;
  }();
  return *s;
}

}  // namespace

void applyDownloadDefaults(CURL* easy, long maxRedirects, long connectTimeoutSeconds) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects);
  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
  // Applied last, after the download options.
  applySettings(easy);
}

CURLUcode splitUrl(const std::string& url, UrlParts& out) {
  CURLU* u = curl_url();
  // On a parse error, `out` is left untouched and the curl error code is returned.
  const CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (uc == CURLUE_OK) {
    char *sc = nullptr, *h = nullptr, *p = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &sc, 0);
    curl_url_get(u, CURLUPART_HOST, &h, 0);
    curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT);
    out.scheme = sc ? ascii::lower(sc) : "";
    out.host = h ? h : "";
    out.port = p ? p : "";
    curl_free(sc);
    curl_free(h);
    curl_free(p);
  }
  curl_url_cleanup(u);
  return uc;
}

void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string userDownloadDir() {
  const std::string home = homeFolder();
  std::string config;
  // A relative XDG_CONFIG_HOME is ignored.
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v == '/') config = v;
  if (config.empty()) config = home + "/.config";
  std::string dir = userDirsDownloadDir(config + "/user-dirs.dirs", home);
  if (dir.empty())
    if (const char* v = std::getenv("XDG_DOWNLOAD_DIR"); v && *v == '/') dir = v;
  return dir.empty() ? home + "/Downloads" : dir;
}

const Settings& settings() {
  // A function-local static is initialised once, safely across threads; it is a snapshot of the
  // environment at first use.
  static const Settings s = load();
  return s;
}

namespace {
// The flag is per thread and not owned here; it must outlive every transfer the thread runs.
thread_local const std::atomic<bool>* tCancelFlag = nullptr;

int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort the transfer, which then ends as failed.
  return threadCancelled() ? 1 : 0;
}
}  // namespace

void setThreadCancelFlag(const std::atomic<bool>* flag) {
  tCancelFlag = flag;
}

bool threadCancelled() {
  return tCancelFlag && tCancelFlag->load(std::memory_order_relaxed);
}

void applySettings(CURL* easy) {
  Shared& sh = shared();
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  // The progress callback is called only when progress is switched on.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_SHARE, sh.share);
  if (sh.connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, sh.connectTo);
  // Peer and host verification are always on; CAINFO is set only when the combined bundle file
  // exists.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!sh.caPath.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, sh.caPath.c_str());
}

}  // namespace net
