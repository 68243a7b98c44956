#include "platform/htmlview/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include "platform/winhttp/settings.h"

namespace htmlview {

void transfer(const std::string& url, const std::string& folder,
              std::shared_ptr<std::atomic<bool>> cancel, DownloadCallbacks callbacks);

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

bool ensureFolder(const std::string& folder) {
  return !folder.empty() && QDir().mkpath(QString::fromStdString(folder));
}

struct Transfer {
  int fd = -1;
  std::shared_ptr<std::atomic<bool>> cancel;
  DownloadCallbacks callbacks;
  bool writeFailed = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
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

int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel && t->cancel->load()) return 1;
  if (t->callbacks.progress && received > 0) t->callbacks.progress(received, total);
  return 0;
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
  }
  if (name.empty()) name = "download";
  return name;
}

std::string fileNameOfUrl(const std::string& url) {
  QUrl u(QString::fromStdString(url));
  return u.fileName(QUrl::FullyDecoded).toStdString();
}

bool isMediaUrl(const std::string& url) {
  static const char* const kExtensions[] = {
      "mp4", "m4v", "webm", "mkv", "mov", "avi", "flv", "wmv",  "mpg", "mpeg", "3gp",
      "ts",  "mp3", "m4a",  "aac", "ogg", "oga", "ogv", "opus", "wav", "flac", "wma"};
  QUrl u(QString::fromStdString(url));
  if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) return false;
  QString file = u.fileName(QUrl::FullyDecoded).toLower();
  auto dot = file.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  QString ext = file.mid(dot + 1);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == QLatin1String(e); });
}

int createUniqueFile(const std::string& folder, const std::string& name, std::string* path) {
  if (!ensureFolder(folder)) return -1;
  std::string safe = safeFileName(name);
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = folder + "/" + numberedName(safe, n);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      if (path) *path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::string uniquePathFor(const std::string& folder, const std::string& name) {
  if (!ensureFolder(folder)) return {};
  std::string safe = safeFileName(name);
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = folder + "/" + numberedName(safe, n);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
  return {};
}

std::atomic<int> gRunning{0};

int runningDownloads() {
  return gRunning.load();
}

void startFileDownload(const std::string& url, const std::string& folder,
                       std::shared_ptr<std::atomic<bool>> cancel, DownloadCallbacks callbacks) {
  ++gRunning;
  std::thread([url, folder, cancel, callbacks = std::move(callbacks)]() mutable {
    transfer(url, folder, std::move(cancel), std::move(callbacks));
    --gRunning;  // after every object of the transfer has gone
  }).detach();
}

void transfer(const std::string& url, const std::string& folder,
              std::shared_ptr<std::atomic<bool>> cancel, DownloadCallbacks callbacks) {
  {
    std::string path;
    Transfer t;
    t.cancel = cancel;
    t.callbacks = std::move(callbacks);
    t.fd = createUniqueFile(folder, fileNameOfUrl(url), &path);
    bool ok = false;
    if (t.fd >= 0) {
      net::ensureCurl();
      if (CURL* easy = curl_easy_init()) {
        net::applyDownloadDefaults(easy, 5L, 20L);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // A stalled transfer ends instead of hanging for ever.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        ok = curl_easy_perform(easy) == CURLE_OK && !t.writeFailed;
        curl_easy_cleanup(easy);
      }
      if (::close(t.fd) != 0) ok = false;
      if (!ok) ::unlink(path.c_str());
    }
    if (t.callbacks.finished) t.callbacks.finished(ok, ok ? path : std::string());
  }
}

}  // namespace htmlview
