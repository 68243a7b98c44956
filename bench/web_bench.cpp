// Request clients on loopback: the cost of a 2 KB GET through requestViaComObject against a
// bare libcurl transfer on a warm connection, and how many TLS connections three GETs in a row
// to one https host open.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/objects.h"
#include "platform/winhttp/transfer.h"
#include "tests/support/http_test_server.h"
#include "web/com_request.h"
#include "web/winhttp_request.h"

namespace {

// A keep-alive server answering every request with the same 2 KB body.
class TinyServer {
 public:
  TinyServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    const std::string body(2048, 'x');
    response_ =
        "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\nContent-Type: text/plain\r\n\r\n" + body;
    std::thread([this] { acceptLoop(); }).detach();
  }
  int port() const { return port_; }

 private:
  void acceptLoop() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::thread([this, c] { serve(c); }).detach();
    }
  }
  void serve(int c) {
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    char buf[8192];
    for (;;) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) != std::string::npos) {
        in.erase(0, end + 4);
        if (send(c, response_.data(), response_.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::string response_;
};

TinyServer& tiny() {
  static TinyServer s;
  return s;
}

size_t collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

void BM_BareLibcurlWarm(benchmark::State& state) {
  const std::string url = "http://127.0.0.1:" + std::to_string(tiny().port()) + "/bare";
  CURL* e = curl_easy_init();
  std::string body;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(e);  // warm the connection
  for (auto _ : state) {
    body.clear();
    curl_easy_perform(e);
    benchmark::DoNotOptimize(body.data());
  }
  curl_easy_cleanup(e);
}
BENCHMARK(BM_BareLibcurlWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RequestViaComObjectWarm(benchmark::State& state) {
  const Text url = "http://127.0.0.1:" + std::to_string(tiny().port()) + "/com";
  requestViaComObject(url);
  for (auto _ : state) {
    Bytes body = requestViaComObject(url);
    if (body.size() != 2048) state.SkipWithError("short body");
  }
}
BENCHMARK(BM_RequestViaComObjectWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RequestViaWinHttpApiWarm(benchmark::State& state) {
  const Text url = "http://127.0.0.1:" + std::to_string(tiny().port()) + "/api";
  requestViaWinHttpApi(url);
  for (auto _ : state) {
    Text body = requestViaWinHttpApi(url);
    if (body.size() != 2048) state.SkipWithError("short body");
  }
}
BENCHMARK(BM_RequestViaWinHttpApiWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Rounds of three GETs in a row to one https service host; the counters are the GETs made and
// the TLS connections they opened (1 when the connection is reused throughout).
void BM_ThreeHttpsGetsToOneHost(benchmark::State& state) {
  if (!testsrv::Server::get().ok()) {
    state.SkipWithError("no https test server");
    return;
  }
  int round = 0;
  const auto before = net::connectionsOpened();
  for (auto _ : state) {
    // A new path each round keeps the connection pool honest: only the host is shared.
    const Text url = "https://feed.quavimo.test/bench/" + std::to_string(round++);
    for (int i = 0; i < 3; ++i) requestViaComObject(url);
  }
  state.counters["gets"] = 3.0 * round;
  state.counters["tls_connections"] = static_cast<double>(net::connectionsOpened() - before);
}
BENCHMARK(BM_ThreeHttpsGetsToOneHost)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The https server must set the trusted authority before the first request.
  testsrv::Server::get();
  registerPlatformObjects();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
