#pragma once
// A short sample video made with ffmpeg and a loopback HTTP server that serves it, for the
// player's tests and benchmarks.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testmedia {

// A 2-second 320x240 H.264/AAC MP4 (test picture and a 440 Hz tone) in `dir`, made on first
// use. Empty when ffmpeg could not make it.
std::string sampleVideo(const std::string& dir);

// Serves one file over HTTP/1.1 on 127.0.0.1 at every path, with byte ranges; paths that start
// with "/missing" answer 404, "/redirect?to=X" answers 302 with the bytes of the
// percent-escaped X as its Location.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& filePath);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return listenFd_ >= 0 && !body_.empty(); }
  std::string url(std::string_view path = "/sample.mp4") const;
  int requests() const { return requests_; }
  // The request targets received, in order, as sent.
  std::vector<std::string> targets() const;

 private:
  void acceptLoop();
  void serve(int fd);

  std::string body_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex targetsMutex_;
  std::vector<std::string> targets_;
  std::thread acceptor_;
  std::mutex connMutex_;
  std::vector<std::thread> connections_;
  std::vector<int> connFds_;
};

// The sample video and its server, made in a test suite's set-up and dropped in its tear-down.
struct ServedSample {
  explicit ServedSample(const std::string& dir) : video(sampleVideo(dir)), server(video) {}
  std::string video;
  LoopbackServer server;
};

}  // namespace testmedia
