#pragma once
// The loopback HTTP/HTTPS server of the request-client tests (http_test_server.py), started
// once per test process. Starting it also points QUAVIMO_CA_FILE at its certificate authority
// and QUAVIMO_CONNECT_TO at it for feed.quavimo.test (https) and info.quavimo.test (http), so
// it must be started before the first request of the process.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsrv {

struct Received {
  int conn = 0;
  std::string sni;
  std::string head;  // request line and header lines, each ending "\r\n"
  std::string body;
  // The header lines in the order received, without the request line.
  std::vector<std::string> headerLines() const {
    std::vector<std::string> out;
    std::size_t i = head.find("\r\n");
    while (i != std::string::npos && i + 2 < head.size()) {
      const std::size_t j = head.find("\r\n", i + 2);
      if (j == std::string::npos) break;
      out.push_back(head.substr(i + 2, j - i - 2));
      i = j;
    }
    return out;
  }
  std::string requestLine() const { return head.substr(0, head.find("\r\n")); }
  // The value of the first header of that name (ASCII case ignored), or "".
  std::string header(const std::string& name) const {
    for (const auto& line : headerLines()) {
      const auto colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      if (std::equal(name.begin(), name.end(), line.begin(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return line.substr(colon + 2);
      }
    }
    return "";
  }
};

class Server {
 public:
  static Server& get() {
    static Server s;
    return s;
  }
  bool ok() const { return ok_; }
  int httpPort() const { return http_; }
  int httpsPort() const { return https_; }
  int badTlsPort() const { return badTls_; }
  std::string http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_) + path;
  }
  std::string https(const std::string& path) const {
    return "https://localhost:" + std::to_string(https_) + path;
  }
  std::string badTls(const std::string& path) const {
    return "https://localhost:" + std::to_string(badTls_) + path;
  }
  // The requests recorded under `name` (the path without its leading "/", "/" as "_").
  std::vector<Received> received(const std::string& name) const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "requests")) {
      const std::string f = e.path().filename().string();
      if (f.rfind(name + ".", 0) == 0 && f.size() == name.size() + 11) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Received> out;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string all = ss.str();
      Received r;
      const auto nl = all.find('\n');
      const std::string meta = all.substr(0, nl);
      r.conn = std::atoi(meta.c_str() + 5);
      const auto sni = meta.find("sni=");
      r.sni = meta.substr(sni + 4, meta.find(' ', sni) - sni - 4);
      const auto end = all.find("\r\n\r\n", nl);
      r.head = all.substr(nl + 1, end + 2 - nl - 1);
      r.body = all.substr(end + 4);
      out.push_back(std::move(r));
    }
    return out;
  }

  ~Server() {
    if (toChild_ >= 0) close(toChild_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  Server() {
    char tmpl[] = "/tmp/quavimo-web-test-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "http_test_server.py").string();
    testsupport::Child child = testsupport::startChild({"python3", script, dir_.string()});
    pid_ = child.pid;
    toChild_ = child.toChild;
    FILE* f = child.fromChild;
    char ca[4096] = {};
    if (f && std::fscanf(f, "http=%d https=%d badtls=%d ca=%4095s", &http_, &https_, &badTls_,
                         ca) == 4) {
      ok_ = true;
      setenv("QUAVIMO_CA_FILE", ca, 1);
      const std::string connectTo = "feed.quavimo.test:443:127.0.0.1:" + std::to_string(https_) +
                                    ",info.quavimo.test:80:127.0.0.1:" + std::to_string(http_);
      setenv("QUAVIMO_CONNECT_TO", connectTo.c_str(), 1);
    }
    if (f) std::fclose(f);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool ok_ = false;
  int http_ = 0, https_ = 0, badTls_ = 0;
};

}  // namespace testsrv
