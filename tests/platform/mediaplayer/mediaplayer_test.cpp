#include "platform/mediaplayer/mediaplayer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/codepage/codepage.h"
#include "tests/platform/mediaplayer/media_fixture.h"
#include "tests/support/must_come.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using mediaplayer::AudioOutput;
namespace ps = mediaplayer::play_state;

constexpr std::chrono::milliseconds kMustCome(testsupport::kMustComeMs);

// Polls until `done` holds or the time is up.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kMustCome) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class PlayerControlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = std::make_unique<testmedia::ServedSample>(QUAVIMO_MEDIA_DIR);
  }
  static void TearDownTestSuite() { sample_.reset(); }

  void SetUp() override {
    ASSERT_FALSE(sample_->video.empty()) << "ffmpeg could not make the sample video";
    ASSERT_TRUE(sample_->server.ok());
    player = mediaplayer::createPlayerControl(0, audio_);
    ASSERT_TRUE(player);
  }

  static std::string url(std::string_view path = "/sample.mp4") {
    return sample_->server.url(path);
  }

  int playState() const { return static_cast<int>(rt::getNumber(player, "playState")); }
  com::ObjectRef sub(std::string_view name) const { return rt::getObject(player, name); }
  double position() const { return rt::getNumber(sub("Controls"), "currentPosition"); }

  void startPlaying(const std::string& address) {
    ASSERT_TRUE(rt::put(player, "URL", Text(address)));
    ASSERT_TRUE(waitUntil([&] { return playState() == ps::kPlaying; }))
        << "playState " << playState() << ", status " << rt::getText(player, "status");
  }

  AudioOutput audio_ = AudioOutput::None;
  com::ObjectRef player;
  static inline std::unique_ptr<testmedia::ServedSample> sample_;
};

TEST_F(PlayerControlTest, UrlWritePlaysAndControlsPauseAndResume) {
  EXPECT_EQ(playState(), ps::kReady);
  EXPECT_EQ(rt::getText(player, "URL"), "");

  startPlaying(url());
  EXPECT_EQ(rt::getText(player, "URL"), url());
  EXPECT_EQ(rt::getNumber(player, "openState"), 13);
  EXPECT_EQ(rt::getText(player, "status"), "Playing");

  auto controls = sub("Controls");
  rt::call(controls, "pause");
  EXPECT_EQ(playState(), ps::kPaused);
  double paused = -1;
  EXPECT_TRUE(waitUntil([&] {
    double before = position();
    std::this_thread::sleep_for(150ms);
    paused = position();
    return paused == before;
  })) << "the position kept moving while paused";

  rt::call(controls, "play");
  EXPECT_EQ(playState(), ps::kPlaying);
  EXPECT_TRUE(waitUntil([&] { return position() > paused + 0.1; }));
}

TEST_F(PlayerControlTest, ItemPlaysOnceByDefaultThenPlayStartsItAgain) {
  startPlaying(url());
  ASSERT_TRUE(waitUntil([&] { return playState() == ps::kMediaEnded; }));
  rt::call(sub("Controls"), "play");
  ASSERT_TRUE(waitUntil([&] { return playState() == ps::kPlaying; }));
  EXPECT_LT(position(), 1.0);

  // mpv pauses at the end of an item; the next address must play all the same.
  ASSERT_TRUE(waitUntil([&] { return playState() == ps::kMediaEnded; }));
  startPlaying(url("/next.mp4"));
  EXPECT_TRUE(waitUntil([&] { return position() > 0.5; })) << "the next item does not move";
}

// The program's own count, and the lowest count beyond what mpv can repeat a file: both repeat
// without end.
class PlayCountTest : public PlayerControlTest, public testing::WithParamInterface<int> {};

TEST_P(PlayCountTest, RepeatsTheVideoUntilReplaced) {
  auto settings = sub("settings");
  rt::put(settings, "playCount", GetParam());
  EXPECT_EQ(rt::getNumber(settings, "playCount"), GetParam());
  startPlaying(url());

  ASSERT_TRUE(waitUntil([&] { return position() > 1.5; }));
  ASSERT_TRUE(waitUntil([&] { return position() < 1.0; })) << "the position never wrapped";
  // Across the next end as well the state never leaves playing.
  std::set<int> seen;
  bool late = false;
  EXPECT_TRUE(waitUntil([&] {
    seen.insert(playState());
    double p = position();
    late = late || p > 1.5;
    return late && p < 1.0;
  })) << "the position did not wrap a second time";
  EXPECT_EQ(seen, std::set<int>{ps::kPlaying});

  // A new address replaces the repeating one.
  startPlaying(url("/second.mp4"));
  EXPECT_EQ(rt::getText(sub("CurrentMedia"), "sourceURL"), url("/second.mp4"));
}

INSTANTIATE_TEST_SUITE_P(Counts, PlayCountTest, testing::Values(9999999, 10002));

TEST_F(PlayerControlTest, CurrentMediaDescribesTheFile) {
  startPlaying(url());
  auto media = sub("CurrentMedia");
  ASSERT_TRUE(waitUntil([&] { return rt::getNumber(media, "imageSourceWidth") > 0; }));
  EXPECT_EQ(rt::getNumber(media, "imageSourceWidth"), 320);
  EXPECT_EQ(rt::getNumber(media, "imageSourceHeight"), 240);
  double duration = rt::getNumber(media, "duration");
  EXPECT_GE(duration, 1.9);
  EXPECT_LT(duration, 2.2);
  EXPECT_EQ(rt::getText(media, "durationString"), "00:02");
  EXPECT_EQ(rt::getText(media, "name"), "sample");
  EXPECT_EQ(rt::getText(media, "sourceURL"), url());
  EXPECT_EQ(rt::getNumber(media, "markerCount"), 0);
  EXPECT_EQ(rt::callText(media, "getItemInfo", {"sourceurl"}), url());
  EXPECT_EQ(rt::callText(media, "getItemInfo", {"WM/VideoWidth"}), "320");
  EXPECT_EQ(rt::callText(media, "getItemInfo", {"FileType"}), "mp4");

  // A set attribute reads back, counts, and is reachable by its atom; the built-ins come first.
  int count = static_cast<int>(rt::getNumber(media, "attributeCount"));
  rt::call(media, "setItemInfo", {"Comment", "hello"});
  EXPECT_EQ(rt::callText(media, "getItemInfo", {"comment"}), "hello");
  EXPECT_EQ(rt::getNumber(media, "attributeCount"), count + 1);
  EXPECT_EQ(rt::callText(media, "getItemInfoByAtom", {count}), "hello");
  EXPECT_EQ(rt::callText(media, "getItemInfoByAtom", {0}), "sample");
  EXPECT_TRUE(rt::callVariant(media, "getItemInfoByAtom", {count + 1}).isEmpty());

  // Names fold their ASCII letters only: two Chinese names are two attributes.
  const Text title = cp::wideToGbk(u"\u6807\u9898Ab");   // 标题Ab
  const Text author = cp::wideToGbk(u"\u4f5c\u8005Ab");  // 作者Ab
  rt::call(media, "setItemInfo", {title, "t"});
  rt::call(media, "setItemInfo", {author, "a"});
  EXPECT_EQ(rt::callText(media, "getItemInfo", {title}), "t");
  EXPECT_EQ(rt::callText(media, "getItemInfo", {cp::wideToGbk(u"\u4f5c\u8005aB")}), "a");
  EXPECT_EQ(rt::getNumber(media, "attributeCount"), count + 3);
  EXPECT_EQ((std::set<Text>{rt::callText(media, "getItemInfoByAtom", {count + 1}),
                            rt::callText(media, "getItemInfoByAtom", {count + 2})}),
            (std::set<Text>{"t", "a"}));

  // Written attributes belong to the item: a new address starts without them.
  startPlaying(url("/other.mp4"));
  EXPECT_EQ(rt::callText(sub("CurrentMedia"), "getItemInfo", {"Comment"}), "");
}

TEST_F(PlayerControlTest, WritableMembersReadBackWhatWasWritten) {
  struct Case {
    const char* object;  // "" for the control itself
    const char* member;
    rt::Arg written;
    com::Variant expected;
  };
  const Case cases[] = {
      {"settings", "volume", 37, com::Variant(std::int32_t(37))},
      {"settings", "volume", 150, com::Variant(std::int32_t(100))},
      {"settings", "volume", -4, com::Variant(std::int32_t(0))},
      {"settings", "balance", -30, com::Variant(std::int32_t(-30))},
      {"settings", "mute", true, com::Variant(true)},
      {"settings", "autoStart", false, com::Variant(false)},
      {"Network", "bufferingTime", 2500, com::Variant(std::int32_t(2500))},
      {"", "uiMode", "None", com::Variant(u"None")},
      {"", "fullScreen", true, com::Variant(true)},
      {"", "stretchToFit", true, com::Variant(true)},
      {"", "enableContextMenu", false, com::Variant(false)},
      {"", "windowlessVideo", true, com::Variant(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + "." + c.member);
    auto target = *c.object ? sub(c.object) : player;
    EXPECT_TRUE(rt::put(target, c.member, c.written));
    EXPECT_EQ(rt::getVariant(target, c.member), c.expected);
  }
  // A mode the control does not know is refused and changes nothing.
  EXPECT_FALSE(rt::put(player, "uiMode", "sideways"));
  EXPECT_EQ(rt::getText(player, "uiMode"), "None");
}

TEST_F(PlayerControlTest, AutoStartOffOpensPaused) {
  rt::put(sub("settings"), "autoStart", false);
  rt::put(player, "URL", Text(url()));
  ASSERT_TRUE(waitUntil([&] { return playState() == ps::kPaused; }));
  rt::call(sub("Controls"), "play");
  EXPECT_EQ(playState(), ps::kPlaying);
}

TEST_F(PlayerControlTest, UnknownMembersAndWrongCallsFail) {
  com::Variant out;
  struct Case {
    const char* object;
    const char* member;
    com::InvokeKind kind;
    int args;
  };
  const Case cases[] = {
      {"", "noSuchMember", com::InvokeKind::PropertyGet, 0},
      {"", "playState", com::InvokeKind::PropertyPut, 1},  // read-only
      {"", "isOnline", com::InvokeKind::PropertyPut, 1},
      {"", "Controls", com::InvokeKind::PropertyPut, 1},
      {"Controls", "rewind", com::InvokeKind::Method, 0},
      {"Controls", "play", com::InvokeKind::Method, 1},
      {"Controls", "play", com::InvokeKind::PropertyPut, 1},
      {"CurrentMedia", "getItemInfo", com::InvokeKind::Method, 0},
      {"settings", "speed", com::InvokeKind::PropertyGet, 0},
      {"Network", "packetLoss", com::InvokeKind::PropertyGet, 0},
      {"Network", "bitRate", com::InvokeKind::PropertyPut, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + "." + c.member);
    auto target = *c.object ? sub(c.object) : player;
    ASSERT_TRUE(target);
    std::vector<com::Variant> args(c.args, com::Variant(std::int32_t(1)));
    EXPECT_FALSE(target->invoke(c.member, c.kind, args, out));
  }
  // Names match in any letter case.
  EXPECT_TRUE(rt::getObject(player, "CONTROLS"));
  EXPECT_EQ(rt::getNumber(player, "PLAYSTATE"), ps::kReady);
}

TEST_F(PlayerControlTest, AddressesThatCannotPlay) {
  // Only web addresses are opened. Anything else (a relative redirect target among them) is
  // refused and stops the current item, as an empty address does: the previous video must not
  // play on under the next one's details.
  for (const char* refused :
       {"file:///etc/passwd", "/dev/zero", "av://lavfi:testsrc", "/play/next.mp4"}) {
    SCOPED_TRACE(refused);
    startPlaying(url());
    EXPECT_FALSE(rt::put(player, "URL", refused));
    EXPECT_EQ(rt::getText(player, "URL"), "");
    EXPECT_EQ(playState(), ps::kReady);
    // Stopped for good: the position of the old item never shows again.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(position(), 0.0);
    EXPECT_EQ(playState(), ps::kReady);
  }

  // A missing file ends in the stopped state instead of hanging in transition.
  rt::put(player, "URL", Text(url("/missing.mp4")));
  ASSERT_TRUE(waitUntil([&] { return playState() != ps::kTransitioning; }));
  EXPECT_EQ(playState(), ps::kStopped);
  EXPECT_EQ(rt::getText(player, "status"), "Cannot play the media");

  // Play opens the address again; the next good address plays.
  startPlaying(url());
}

TEST_F(PlayerControlTest, NetworkCountersAfterPlayback) {
  startPlaying(url());
  auto net = sub("Network");
  ASSERT_TRUE(waitUntil([&] { return rt::getNumber(net, "encodedFrameRate") == 25; }));
  EXPECT_EQ(rt::getNumber(net, "bufferingProgress"), 100);
  EXPECT_EQ(rt::getNumber(net, "receptionQuality"), 100);
  EXPECT_EQ(rt::getNumber(net, "lostPackets"), 0);
  EXPECT_TRUE(waitUntil([&] { return rt::getNumber(net, "downloadProgress") == 100; }));
  EXPECT_TRUE(rt::getBool(player, "isOnline"));
  EXPECT_FALSE(rt::getBool(player, "isRemote"));
  EXPECT_NE(rt::getText(player, "versionInfo"), "");
}

TEST_F(PlayerControlTest, UrlWrittenFromWorkerWhileUiThreadPolls) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    for (int i = 0; i < 6; ++i) {
      rt::put(player, "URL", Text(url("/v" + std::to_string(i) + ".mp4")));
      std::this_thread::sleep_for(std::chrono::milliseconds(15 * i));
    }
    done = true;
  });
  const std::set<int> legal = {ps::kReady, ps::kTransitioning, ps::kPlaying, ps::kBuffering};
  std::set<int> seen;
  while (!done) {
    seen.insert(playState());
    rt::getText(player, "URL");
    rt::getNumber(sub("Controls"), "currentPosition");
    rt::getNumber(sub("CurrentMedia"), "duration");
  }
  worker.join();
  for (int s : seen) EXPECT_TRUE(legal.count(s)) << "playState " << s;
  ASSERT_TRUE(waitUntil([&] { return playState() == ps::kPlaying; }));
  EXPECT_EQ(rt::getText(player, "URL"), url("/v5.mp4"));
  EXPECT_EQ(rt::getText(sub("CurrentMedia"), "sourceURL"), url("/v5.mp4"));
}

// Writes faster than mpv answers them (a dragged volume slider, pause and play pressed in a
// burst): the address written after them still opens, and the last pause reaches mpv.
TEST_F(PlayerControlTest, BurstOfWritesNeitherRefusesTheLoadNorLosesTheLastOne) {
  auto settings = sub("settings");
  auto controls = sub("Controls");
  for (int i = 0; i < 3000; ++i) rt::put(settings, "volume", i % 100);
  startPlaying(url());
  for (int i = 0; i < 3000; ++i) {
    rt::call(controls, "play");
    rt::call(controls, "pause");
  }
  EXPECT_EQ(playState(), ps::kPaused);
  double paused = -1;
  EXPECT_TRUE(waitUntil([&] {
    double before = position();
    std::this_thread::sleep_for(300ms);
    paused = position();
    return paused == before;
  })) << "the position kept moving while paused";
  rt::call(controls, "play");
  EXPECT_TRUE(waitUntil([&] { return position() > paused + 0.1; }));
}

TEST_F(PlayerControlTest, ReleaseWhilePlayingShutsDown) {
  startPlaying(url());
  auto controls = sub("Controls");  // a sub-object keeps the player alive, as a reference does
  auto released = std::async(std::launch::async, [&] {
    player.reset();
    EXPECT_NE(rt::getText(controls, "currentPositionString"), "");  // still playing
    controls.reset();  // the last reference: mpv stops here
  });
  if (released.wait_for(kMustCome) != std::future_status::ready) {
    ADD_FAILURE() << "releasing the player hung";
    std::_Exit(1);
  }
}

TEST_F(PlayerControlTest, MembersAfterShutdownAnswerEmpty) {
  startPlaying(url());
  auto settings = sub("settings");
  mediaplayer::shutdownPlayerControl(player);
  EXPECT_EQ(playState(), 0);
  EXPECT_EQ(rt::getText(player, "URL"), "");
  EXPECT_FALSE(rt::put(player, "URL", Text(url())));
  EXPECT_FALSE(rt::put(settings, "volume", 10));
  EXPECT_FALSE(sub("Controls"));
  mediaplayer::shutdownPlayerControl(player);  // a second time does nothing
}

TEST(PlayerClsid, MatchesInAnyCaseWithOrWithoutBraces) {
  EXPECT_TRUE(mediaplayer::isPlayerClsid("{6BF52A52-394A-11d3-B153-00C04F79FAA6}"));
  EXPECT_TRUE(mediaplayer::isPlayerClsid("{6bf52a52-394a-11D3-b153-00c04f79faa6}"));
  EXPECT_TRUE(mediaplayer::isPlayerClsid("6BF52A52-394A-11d3-B153-00C04F79FAA6"));
  EXPECT_FALSE(mediaplayer::isPlayerClsid("{6BF52A52-394A-11d3-B153-00C04F79FAA7}"));
  EXPECT_FALSE(mediaplayer::isPlayerClsid("[6BF52A52-394A-11d3-B153-00C04F79FAA6]"));
  EXPECT_FALSE(mediaplayer::isPlayerClsid(""));
}

TEST_F(PlayerControlTest, SwitchingAddressesLeavesOneDecoder) {
  startPlaying(url("/a.mp4"));
  ASSERT_TRUE(waitUntil([&] { return position() > 0.5; }));  // all its threads have started
  const int playingOne = threadCount();
  for (int i = 0; i < 5; ++i) {
    startPlaying(url("/b" + std::to_string(i) + ".mp4"));
  }
  // A decoder or demuxer left behind by a replaced address would keep its threads.
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= playingOne; }))
      << threadCount() << " threads, " << playingOne << " while the first address played";
}

// A D-Bus session bus that takes connections and never answers, as a hung bus daemon would.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) : path_(path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    unlink(path.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 16) != 0) {
      return;
    }
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        held_.push_back(c);
        ++connections_;
      }
    });
  }
  ~SilentBus() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (int c : held_) close(c);
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool ok() const { return acceptor_.joinable(); }
  std::string address() const { return "unix:path=" + path_; }
  int connections() const { return connections_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<int> held_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
};

struct SoundCase {
  const char* name;
  bool device;  // an ALSA device that records what it is sent into a file
};

void PrintTo(const SoundCase& c, std::ostream* os) {
  *os << c.name;
}

// A folder of its own for one test, removed with everything in it at the end.
struct ScratchFolder {
  ScratchFolder() { std::filesystem::create_directories(path); }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  const std::string path = testing::TempDir() + "quavimo-sound-" + std::to_string(getpid());
};

// The system's sound output, on a machine whose session bus never answers: the player finds a
// sound device where there is one and plays without sound where there is none, and looking for
// one neither reaches the bus nor holds up the player's release.
class SystemSoundTest : public PlayerControlTest, public testing::WithParamInterface<SoundCase> {
 protected:
  SystemSoundTest() { audio_ = AudioOutput::System; }

  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    std::ofstream config(alsaConfig_);
    if (GetParam().device) {
      config << "pcm.!default { type file file \"" << recording_
             << "\" format raw slave.pcm { type null } }\n";
    }
    config.close();
    PlayerControlTest::SetUp();
  }

  std::uintmax_t recorded() const {
    std::error_code missing;
    const auto size = std::filesystem::file_size(recording_, missing);
    return missing ? 0 : size;
  }

  ScratchFolder folder_;
  const std::string alsaConfig_ = folder_.path + "/alsa.conf";
  const std::string recording_ = folder_.path + "/recorded.raw";
  SilentBus bus_{folder_.path + "/bus"};
  // The only sound outputs left are the ALSA configuration above and whatever reaches the bus.
  testsupport::ScopedEnv sessionBus_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  testsupport::ScopedEnv alsa_{"ALSA_CONFIG_PATH", alsaConfig_};
  testsupport::ScopedEnv pipewire_{"PIPEWIRE_REMOTE", "quavimo-test-no-pipewire"};
  testsupport::ScopedEnv pulse_{"PULSE_SERVER", "unix:" + folder_.path + "/no-pulse"};
  testsupport::ScopedEnv jack_{"JACK_DEFAULT_SERVER", "quavimo-test-no-jack"};
};

TEST_P(SystemSoundTest, PlaysAndReleasesWithoutTheSessionBus) {
  ASSERT_TRUE(rt::put(player, "URL", Text(url())));
  // Playback moves on only once the search for a sound output is over (the same thread does
  // both), unless that search is stuck on the bus.
  EXPECT_TRUE(waitUntil([&] { return position() > 0.5 || bus_.connections() > 0; }));
  EXPECT_EQ(bus_.connections(), 0) << "the search for a sound output went to the session bus";
  if (GetParam().device) {
    EXPECT_TRUE(waitUntil([&] { return recorded() > 0; })) << "no sound reached the device";
  }
  auto released = std::async(std::launch::async, [&] { player.reset(); });
  if (released.wait_for(kMustCome) != std::future_status::ready) {
    ADD_FAILURE() << "releasing the player hung";
    std::_Exit(1);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, SystemSoundTest,
                         testing::Values(SoundCase{"a sound device", true},
                                         SoundCase{"no sound device", false}),
                         [](const auto& info) {
                           return info.param.device ? "Device" : "NoDevice";
                         });

}  // namespace
