/*
 * Checks the runtime's HTTP GET against a loopback server that runs on a background thread and
 * answers a set number of connections, one request each. TinyServer binds to a port the system
 * picks. The test reads that port back and uses it in the URLs and in the connect-to variable,
 * which sends the test host name to the same server. The server is sized for the three requests
 * aimed at its port; the other failing URLs do not go to it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/gui/gui.h"

namespace {

// Answers `count` connections: "/missing" with 404, everything else with "hello" and the
// Host header it saw.
class TinyServer {
 public:
  // Binding to port 0 on loopback lets the system choose a free port, and getsockname reads the
  // chosen port back. The accept thread starts only after listen, so a client that connects right
  // after construction waits in the backlog of 8.
  explicit TinyServer(int count) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buffer[4096];
        // One read is taken as the whole request, up to 4095 bytes. A read that fails or returns
        // nothing gives an empty request.
        ssize_t n = read(c, buffer, sizeof buffer - 1);
        std::string request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        // The body echoes the Host header value, so a test can see which name the client wrote,
        // whatever address it connected to.
        std::string host = request.substr(request.find("Host: ") + 6);
        host = host.substr(0, host.find("\r\n"));
        std::string body = "hello " + host;
        std::string answer =
            request.find("GET /missing") == 0
                ? std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                      body;
        (void)!write(c, answer.data(), answer.size());
        close(c);
      }
    });
  }
  // Shutting down the listening socket makes a pending accept fail, so a thread still waiting for
  // clients returns and join does not block.
  ~TinyServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

Text asText(const Bytes& b) {
  return Text(b.begin(), b.end());
}

}  // namespace

TEST(HttpGet, ReturnsTheBodyOrNothingAndHonoursConnectTo) {
  TinyServer server(3);
  std::string port = std::to_string(server.port());
  // Read once, at the first request of the process.
  setenv("QUAVIMO_CONNECT_TO", ("img.quavimo.test:80:127.0.0.1:" + port).c_str(), 1);
  EXPECT_EQ(asText(gui::httpGet("http://127.0.0.1:" + port + "/a.jpeg")),
            "hello 127.0.0.1:" + port);
  // The name stays in the address and the Host header; the connection goes to the server.
  EXPECT_EQ(asText(gui::httpGet("http://img.quavimo.test/a.jpeg")), "hello img.quavimo.test");
  // The 404 answer must give empty bytes, like every failure below.
  EXPECT_TRUE(gui::httpGet("http://127.0.0.1:" + port + "/missing").empty());
  struct Case {
    const char* url;
  } failures[] = {{""}, {"not a url"}, {"file:///etc/passwd"}, {"http://127.0.0.1:1/"}};
  // Nothing listens on loopback port 1, so that case is a refused connection.
  for (const Case& c : failures) EXPECT_TRUE(gui::httpGet(c.url).empty()) << c.url;
}
