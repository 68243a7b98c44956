#include "platform/htmlview/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/winhttp/settings.h"

namespace htmlview {
namespace {

constexpr std::size_t kMaxNameBytes = 200;

// Cuts a UTF-8 text to at most `n` bytes without splitting a character.
std::string cutUtf8(const std::string& s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void splitName(const std::string& name, std::string& stem, std::string& ext) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem = name;
    ext.clear();
  } else {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
}

std::string numberedName(const std::string& name, int n) {
  if (n == 0) return name;
  std::string stem, ext;
  splitName(name, stem, ext);
  return stem + " (" + std::to_string(n) + ")" + ext;
}

// One line on standard error, for what the user would otherwise never learn.
void say(const std::string& line) {
  std::string program = QCoreApplication::applicationName().toStdString();
  std::fprintf(stderr, "%s: %s\n", program.empty() ? "quavimo" : program.c_str(), line.c_str());
}

bool ensureFolder(const std::string& folder) {
  if (!folder.empty() && QDir().mkpath(QString::fromStdString(folder))) return true;
  say("the download folder \"" + folder + "\" cannot be created; nothing is saved");
  return false;
}

// "video/mp4" of "Video/MP4; codecs=x".
std::string mediaType(const std::string& contentType) {
  return ascii::lower(ascii::trim(std::string_view(contentType).substr(0, contentType.find(';'))));
}

struct Disposition {
  bool attachment = false;
  std::string fileName;  // UTF-8 where the header said so, else its bytes
};

// RFC 6266: a type, then parameters; filename* (RFC 8187 ext-value) wins over filename.
Disposition parseDisposition(const std::string& value) {
  Disposition d;
  std::size_t i = value.find(';');
  d.attachment = ascii::lower(ascii::trim(std::string_view(value).substr(0, i))) == "attachment";
  std::string plain, extended;
  while (i != std::string::npos && i < value.size()) {
    ++i;  // past ';'
    std::size_t eq = value.find_first_of("=;", i);
    if (eq == std::string::npos || value[eq] == ';') {
      i = eq;
      continue;
    }
    std::string name = ascii::lower(ascii::trim(std::string_view(value).substr(i, eq - i)));
    std::size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v += value[j];
      }
      i = value.find(';', j);
    } else {
      i = value.find(';', j);
      v = ascii::trim(std::string_view(value).substr(j, i == std::string::npos ? i : i - j));
    }
    if (name == "filename") {
      plain = v;
    } else if (name == "filename*") {
      // charset'language'percent-encoded
      std::size_t q1 = v.find('\''), q2 = q1 == std::string::npos ? q1 : v.find('\'', q1 + 1);
      if (q2 == std::string::npos) continue;
      std::string charset = ascii::lower(v.substr(0, q1));
      QByteArray bytes =
          QByteArray::fromPercentEncoding(QByteArray::fromStdString(v.substr(q2 + 1)));
      if (charset == "utf-8")
        extended = bytes.toStdString();
      else if (charset == "iso-8859-1")
        extended = QString::fromLatin1(bytes).toUtf8().toStdString();
    }
  }
  d.fileName = extended.empty() ? plain : extended;
  return d;
}

std::string queryItem(const QUrl& url, const QString& name) {
  return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

}  // namespace

std::string safeFileName(const std::string& suggested) {
  // Only the last component counts: both separators end a folder part.
  // Invalid UTF-8 becomes U+FFFD, so the name survives Qt's file names unchanged.
  std::string name = QString::fromUtf8(suggested.data(), static_cast<qsizetype>(suggested.size()))
                         .toUtf8()
                         .toStdString();
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      c = '_';
  }
  auto isTrim = [](char c) { return c == ' ' || c == '.'; };
  while (!name.empty() && isTrim(name.front())) name.erase(name.begin());
  while (!name.empty() && isTrim(name.back())) name.pop_back();
  if (name.size() > kMaxNameBytes) {
    std::string stem, ext;
    splitName(name, stem, ext);
    if (ext.size() > 16) ext.clear();
    name = cutUtf8(stem, kMaxNameBytes - ext.size()) + ext;
    // Without its extension the cut name can end on a dot or a space.
    while (!name.empty() && isTrim(name.back())) name.pop_back();
  }
  if (name.empty()) name = "download";
  return name;
}

std::string fileNameOfUrl(const std::string& url) {
  QUrl u(QString::fromStdString(url));
  return u.fileName(QUrl::FullyDecoded).toStdString();
}

bool isFileAnswer(const std::string& contentType, const std::string& contentDisposition) {
  std::string type = mediaType(contentType);
  return type.rfind("video/", 0) == 0 || type.rfind("audio/", 0) == 0 ||
         type == "application/octet-stream" || parseDisposition(contentDisposition).attachment;
}

std::string answerFileName(const std::string& url, const std::string& contentType,
                           const std::string& contentDisposition) {
  std::string name = parseDisposition(contentDisposition).fileName;
  bool named = !name.empty();
  if (name.empty()) name = fileNameOfUrl(url);
  if (name.empty()) name = queryItem(QUrl(QString::fromStdString(url)), QStringLiteral("video_id"));
  name = safeFileName(name);
  std::string stem, ext;
  splitName(name, stem, ext);
  if (named && !ext.empty()) return name;  // the server named the file itself
  QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mediaType(contentType)));
  QString implied = type.isValid() ? type.preferredSuffix() : QString();
  if (implied.isEmpty() || type.suffixes().contains(QString::fromStdString(ext).mid(1).toLower()))
    return name;
  return safeFileName(name + "." + implied.toStdString());
}

int createPartFile(const std::string& folder, const std::string& name, std::string* path) {
  if (!ensureFolder(folder)) return -1;
  const std::string stem = folder + "/" + safeFileName(name) + ".";
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem;
    for (int i = 0; i < 6; ++i) candidate += kLetters[QRandomGenerator::global()->bounded(36)];
    candidate += ".part";
    // Exclusive: never an existing file, nor a link planted under the name. The mode is that of
    // any new file of the user's (the umask applies).
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (path) *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::string moveIntoPlace(const std::string& partPath, const std::string& folder,
                          const std::string& name) {
  const char* part = partPath.c_str();
  std::string safe = safeFileName(name);
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = folder + "/" + numberedName(safe, n);
    const char* target = candidate.c_str();
    if (::renameat2(AT_FDCWD, part, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return candidate;
    // Only a taken name moves on to the next one; anything else is the file system's.
    if (errno == EEXIST) continue;
    if (errno == ENOENT) break;  // no part file (or no folder) to move
    // A file system that cannot rename without replacing: a new link never replaces either.
    if (::link(part, target) == 0) {
      ::unlink(part);
      return candidate;
    }
    if (errno == EEXIST) continue;
    // Neither (network shares, some FUSE file systems): a plain rename onto a name seen free.
    struct stat st;
    if (::lstat(target, &st) == 0) continue;
    if (errno == ENOENT && ::rename(part, target) == 0) return candidate;
    break;
  }
  // A complete file is never thrown away.
  struct stat st;
  if (::lstat(part, &st) == 0) say("the download is complete but keeps its part name " + partPath);
  return {};
}

// ---- transfers --------------------------------------------------------------------------------

namespace {

struct Job {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::string partPath;    // guarded by the registry's lock
  bool abandoned = false;  // the program's end stopped waiting: never create or move a file
};

struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<std::shared_ptr<Job>> jobs;
};

// Never destroyed: a transfer that the program's end gave up waiting for still reaches it while
// static destruction runs. Held by a pointer that stays reachable, it is no leak.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

struct Transfer {
  CURL* easy = nullptr;
  std::shared_ptr<Job> job;
  std::string folder;
  DownloadCallbacks callbacks;
  enum class Kind { Unknown, File, Page } kind = Kind::Unknown;
  std::string name;
  int fd = -1;
  bool writeFailed = false;
  bool cutAtRedirect = false;  // the transfer was ended after a redirect's headers

  bool cancelled() const { return job->cancel && job->cancel->load(); }

  // The Location that curl would follow in the answer under way: its first one that is not
  // empty (curl hands the value over trimmed). Null when there is none.
  const char* location() const {
    curl_header* header = nullptr;
    for (size_t i = 0;
         curl_easy_header(easy, "Location", i, CURLH_HEADER, -1, &header) == CURLHE_OK; ++i)
      if (*header->value) return header->value;
    return nullptr;
  }

  // The answer under way sends the request on: a 3xx status with a Location, which is what
  // curl follows.
  bool redirecting() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 300 && status <= 399 && location();
  }

  // The final answer is known (its first body bytes, or its end): a file or a page.
  void decide() {
    const char* type = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    std::string contentType = type ? type : "", disposition;
    curl_header* header = nullptr;
    if (curl_easy_header(easy, "Content-Disposition", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
      disposition = header->value;
    kind = Kind::Page;
    if (!isFileAnswer(contentType, disposition)) return;
    const char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    name = answerFileName(effective ? effective : "", contentType, disposition);
    kind = Kind::File;
    if (callbacks.answered) callbacks.answered(true);
    // Under the lock: a job that the program's end has abandoned (or that was cancelled
    // meanwhile) creates no file, and one created is seen by the end.
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (job->abandoned || cancelled()) {
      writeFailed = true;
      return;
    }
    std::string path;
    fd = createPartFile(folder, name, &path);
    if (fd < 0) {
      writeFailed = true;  // a file that cannot be saved: a failed download
      return;
    }
    job->partPath = path;
  }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  if (t->cancelled()) return 0;
  if (t->kind == Transfer::Kind::Unknown) {
    if (t->redirecting()) return total;  // a redirect's own body is nobody's
    t->decide();
  }
  // A page is left to the engine, which loads it itself.
  if (t->kind != Transfer::Kind::File || t->writeFailed) return 0;
  size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(t->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      t->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

// A redirect ends at its headers: its body is nobody's, and waiting for it can take as long as
// the server keeps the connection open (one that names no length ends only when it closes).
// Only the blank line ending an answer's headers is looked at; an interim answer (1xx) has no
// 3xx status, and a proxy's answers to CONNECT never come here.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  std::string_view line(data, total);
  if ((line == "\r\n" || line == "\n") && t->redirecting()) {
    t->cutAtRedirect = true;
    return 0;  // any other count ends the transfer (CURLE_WRITE_ERROR)
  }
  return total;
}

int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) return 1;
  if (t->kind == Transfer::Kind::File && t->callbacks.progress && received > 0)
    t->callbacks.progress(received, total);
  return 0;
}

// A caller's extra request headers.
struct CallerHeaders {
  std::vector<std::string> lines;  // "Name: value", without the Cookie lines
  std::string cookie;              // the values of the Cookie lines as given, joined by "; "
};

// The header name of a "Name: value" line, lower-case.
std::string headerName(const std::string& line) {
  return ascii::lower(ascii::trim(std::string_view(line).substr(0, line.find(':'))));
}

CallerHeaders callerHeaders(const std::string& headers) {
  CallerHeaders caller;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find_first_of("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    std::string line = ascii::trim(std::string_view(headers).substr(start, end - start));
    start = end + 1;
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    if (headerName(line) != "cookie") {
      caller.lines.push_back(line);
      continue;
    }
    std::string value = ascii::trim(std::string_view(line).substr(colon + 1));
    if (value.empty()) continue;
    if (!caller.cookie.empty()) caller.cookie += "; ";
    caller.cookie += value;
  }
  return caller;
}

// The caller's header lines for one request of the exchange, as curl would send them if it
// followed the redirects: its Authorization only where the exchange began (scheme, host and
// port), its Host only on the first host name.
curl_slist* headerList(const std::vector<std::string>& lines, bool firstHost, bool firstOrigin) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    std::string name = headerName(line);
    if ((name == "authorization" && !firstOrigin) || (name == "host" && !firstHost)) continue;
    list = curl_slist_append(list, line.c_str());
  }
  return list;
}

// As many as the program's other clients follow.
constexpr long kMaxRedirects = 10;

// Where the redirect that `t`'s handle just received sends the request, as curl's own following
// takes it: the Location resolved against the address asked for, what a full address would be
// refused for (a raw space, say) percent-encoded. Empty when it names no address.
std::string redirectTarget(const Transfer& t) {
  const char* location = t.location();
  const char* current = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  if (!location || !current) return {};
  std::string target;
  CURLU* u = curl_url();
  char* resolved = nullptr;
  if (u && curl_url_set(u, CURLUPART_URL, current, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location, CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &resolved, 0) == CURLUE_OK)
    target = resolved;
  curl_free(resolved);
  curl_url_cleanup(u);
  return target;
}

// Asks for `url` on `t`'s handle and follows its redirects there, so its cookie engine keeps what
// they set. True when the last answer came whole.
bool performFollowing(Transfer& t, const std::string& url, const CallerHeaders& caller) {
  net::UrlParts first;
  net::splitUrl(url, first);
  std::string address = url;
  curl_slist* extra = nullptr;
  bool ok = false;
  for (long redirects = 0;; ++redirects) {
    net::UrlParts parts;
    bool firstHost = net::splitUrl(address, parts) == CURLUE_OK && !parts.host.empty() &&
                     ascii::lower(parts.host) == ascii::lower(first.host);
    bool firstOrigin = firstHost && parts.scheme == first.scheme && parts.port == first.port;
    curl_slist_free_all(extra);
    extra = headerList(caller.lines, firstHost, firstOrigin);
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, extra);
    // As given, after the cookie engine's cookies in the same line, and never to another host.
    curl_easy_setopt(t.easy, CURLOPT_COOKIE,
                     firstHost && !caller.cookie.empty() ? caller.cookie.c_str() : nullptr);
    curl_easy_setopt(t.easy, CURLOPT_URL, address.c_str());
    t.cutAtRedirect = false;
    CURLcode rc = curl_easy_perform(t.easy);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.cutAtRedirect)) break;
    if (!t.redirecting()) {
      ok = true;
      break;
    }
    // Past kMaxRedirects the download fails.
    if (redirects == kMaxRedirects || t.cancelled()) break;
    address = redirectTarget(t);
    if (address.empty()) break;
  }
  curl_slist_free_all(extra);
  return ok;
}

void transfer(const std::string& url, const std::string& userAgent, const std::string& headers,
              Transfer& t) {
  bool ok = false;
  net::ensureCurl();
  if (CURL* easy = curl_easy_init()) {
    t.easy = easy;
    net::applyDownloadDefaults(easy, kMaxRedirects, 20L);
    // Redirects are followed here, on this one handle: a caller's Cookie line must go as given
    // (a cookie engine would drop or rewrite some), which CURLOPT_COOKIE does but sends to
    // every host a redirect names.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // As the engine asks: many file hosts refuse a client without a User-Agent, and give a file
    // only with the cookies that their own redirects set (kept in memory, for this request).
    if (!userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    // A stalled transfer ends instead of hanging for ever.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    // A proxy's answer to CONNECT is no answer of the server's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    ok = performFollowing(t, url, callerHeaders(headers));
    // An answer without a body is decided at its end.
    if (ok && t.kind == Transfer::Kind::Unknown && !t.cancelled()) t.decide();
    curl_easy_cleanup(easy);
  }
  if (t.kind != Transfer::Kind::File) {
    if (t.callbacks.answered) t.callbacks.answered(false);
    return;
  }
  ok = ok && !t.writeFailed;
  if (t.fd >= 0 && ::close(t.fd) != 0) ok = false;
  std::string path;
  {
    // Under the lock: the program's end either sees the part file or its final name, never a
    // half-moved one.
    std::lock_guard<std::mutex> lock(registry().mutex);
    std::string& part = t.job->partPath;
    // A whole file stays on disk, under its part name when it cannot take its own.
    if (ok && !t.cancelled() && !t.job->abandoned)
      path = moveIntoPlace(part, t.folder, t.name);
    else if (!part.empty())
      ::unlink(part.c_str());
    part.clear();
  }
  if (t.callbacks.finished) t.callbacks.finished(!path.empty(), path);
}

}  // namespace

void startDownload(const std::string& url, const std::string& userAgent, const std::string& headers,
                   const std::string& folder, std::shared_ptr<std::atomic<bool>> cancel,
                   DownloadCallbacks callbacks) {
  auto job = std::make_shared<Job>();
  job->cancel = cancel ? std::move(cancel) : std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().jobs.insert(job);
  }
  std::thread([url, userAgent, headers, folder, job, callbacks = std::move(callbacks)]() mutable {
    {
      Transfer t;
      t.job = job;
      t.folder = folder;
      t.callbacks = std::move(callbacks);
      transfer(url, userAgent, headers, t);
    }
    // After every object of the transfer has gone.
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.jobs.erase(job);
    r.ended.notify_all();
  }).detach();
}

int runningDownloads() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return static_cast<int>(registry().jobs.size());
}

bool cancelDownloadsAndWait(std::chrono::milliseconds bound) {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  for (const auto& job : r.jobs) job->cancel->store(true);
  if (r.ended.wait_for(lock, bound, [&r] { return r.jobs.empty(); })) return true;
  for (const auto& job : r.jobs) {
    job->abandoned = true;
    if (!job->partPath.empty()) ::unlink(job->partPath.c_str());
    job->partPath.clear();
  }
  return false;
}

}  // namespace htmlview
