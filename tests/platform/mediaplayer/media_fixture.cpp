/*
 * Makes the sample MP4 by running ffmpeg once per folder, and serves one file's bytes over a small
 * loopback HTTP server. The constructor loads the file, binds a kernel-chosen port and starts an
 * accept thread, which polls every 50 ms so it notices stop_, and starts one thread per
 * connection. Each connection thread reads the request head, records its target and answers 200,
 * 206, 302, 404 or 416 before closing. The destructor stops accepting first, then shuts down open
 * connections under connMutex_ so their threads wake and can be joined.
 */
#include "tests/platform/mediaplayer/media_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp so ffmpeg inherits the test's environment.
extern char** environ;

namespace testmedia {

std::string sampleVideo(const std::string& dir) {
  const std::string path = dir + "/sample.mp4";
  struct stat st {};
  // A non-empty file at the path is taken as already made.
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  // Parallel test processes may race here: each writes its own file and renames it into place.
  const std::string tmp = dir + "/sample." + std::to_string(getpid()) + ".mp4";
  // Two generated 2 s inputs, a test picture and a sine tone; -shortest ends at the shorter, and
  // +faststart puts the index at the front so playback over HTTP can begin before the last byte.
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=size=320x240:rate=25:duration=2",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=2",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:a",
                                   "aac",
                                   "-shortest",
                                   "-movflags",
                                   "+faststart",
                                   tmp};
  std::vector<char*> argv;
  // argv needs mutable char*, taken from the strings in args, which must outlive the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // A spawn failure, such as no ffmpeg on PATH, gives an empty path.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  // rename replaces the target in one step, so another process sees either no file or a whole one;
  // on any failure the temporary file is removed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return "";
  }
  return path;
}

LoopbackServer::LoopbackServer(const std::string& filePath) {
  // The whole file is read into memory; an unreadable one leaves body_ empty, which ok() reports.
  std::ifstream in(filePath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  body_ = ss.str();

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back by getsockname.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listenFd_);
    // With listenFd_ at -1 no thread starts and ok() is false.
    listenFd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, after port_ and body_ are set, since the thread reads them.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // acceptLoop sees stop_ within one 50 ms poll; joining it first means no connection thread is
  // added while the lists are walked below.
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(connMutex_);
    // shutdown wakes connection threads blocked in recv or send; each then closes and erases its
    // own fd.
    for (int fd : connFds_) shutdown(fd, SHUT_RDWR);
  }
  // Joined outside connMutex_, which serve takes on its way out; holding it here would deadlock.
  for (auto& t : connections_) t.join();
  if (listenFd_ >= 0) close(listenFd_);
}

std::vector<std::string> LoopbackServer::targets() const {
  std::lock_guard lock(targetsMutex_);
  return targets_;
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::acceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Timeouts and errors just loop, so stop_ is checked at least every 50 ms.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval tv{5, 0};
    // 5 s timeouts keep a silent client from holding its thread without end.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Listed under connMutex_ so the destructor and serve's erase see one consistent list.
    std::lock_guard lock(connMutex_);
    connFds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {
// Decodes %XX escapes; a '%' without two hex digits after it is copied as is, so "%2Fa%zz" gives
// "/a%zz".
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char value = 0;
    if (s[i] == '%' && i + 3 <= s.size() &&
        std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16).ptr == s.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a peer that closed early into an error return instead of SIGPIPE; a short
    // send continues with the rest.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

void LoopbackServer::serve(int fd) {
  std::string request;
  char buf[4096];
  // Reads up to the blank line ending the headers, stopping at 64 KiB or when the peer closes; any
  // request body is ignored.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  ++requests_;
  std::istringstream lines(request);
  std::string method, path;
  lines >> method >> path;
  // Defaults to the whole body, `to` being the last byte index: 0 to 99 for 100 bytes.
  size_t from = 0, to = body_.empty() ? 0 : body_.size() - 1;
  bool ranged = false;
  std::string line;
  while (std::getline(lines, line)) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.rfind("range: bytes=", 0) == 0) {
      unsigned long long a = 0, b = 0;
      // 13 is the length of "range: bytes="; "100-" sets only from, while "100-199" also caps to
      // at the last byte.
      int got = std::sscanf(line.c_str() + 13, "%llu-%llu", &a, &b);
      if (got >= 1) {
        ranged = true;
        from = a;
        if (got == 2) to = std::min<size_t>(b, to);
      }
    }
  }
  {
    std::lock_guard lock(targetsMutex_);
    targets_.push_back(path);
  }
  std::string head;
  std::string_view payload;
  // 13 is the length of "/redirect?to=".
  if (path.rfind("/redirect?to=", 0) == 0) {
    head = "HTTP/1.1 302 Found\r\nLocation: " + percentDecoded(path.substr(13)) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else if (path.rfind("/missing", 0) == 0) {
    head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else if (ranged && from >= body_.size()) {
    head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
           std::to_string(body_.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else {
    // For "bytes=10-19" on a 100-byte body this is 10 bytes, sent with Content-Range "10-19/100".
    payload = std::string_view(body_).substr(from, to - from + 1);
    head = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
           "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: " +
           std::to_string(payload.size()) + "\r\n";
    if (ranged) {
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
              std::to_string(body_.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
  }
  // HEAD gets the same headers, Content-Length included, but no body.
  if (sendAll(fd, head.data(), head.size()) && method != "HEAD") {
    sendAll(fd, payload.data(), payload.size());
  }
  // Closed and erased under connMutex_, so the destructor never shuts down an fd number already
  // closed and reused.
  std::lock_guard lock(connMutex_);
  shutdown(fd, SHUT_RDWR);
  close(fd);
  connFds_.erase(std::find(connFds_.begin(), connFds_.end(), fd));
}

}  // namespace testmedia
