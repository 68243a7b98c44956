/*
 * Tests MediaPlayerHost, which puts a hosted media player control behind typed wrappers and a host
 * window. One part needs no display: RecordingControl stands in for the control and logs each get,
 * put and call. A table of 52 wrapper rows then checks which sub-object and member each wrapper
 * reaches, and that it returns what the control answers. A few cases check how answers are
 * converted. The other part starts the GUI runtime once per suite, loads two template windows and
 * serves a sample video. It then drives real playback: URL writes, redirects, hosts never created
 * or already closed, geometry, copies, a second create, writes from a worker thread, and a frame
 * drawn on an X display.
 */
#include "player/media_player_host.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/gui/gui.h"
#include "platform/mediaplayer/ax_host.h"
#include "tests/platform/mediaplayer/media_fixture.h"
#include "tests/support/pump.h"
#include "web/redirect.h"

// Sanitizer settings shared with the GUI runtime's tests.
extern "C" const char* __asan_default_options() {
  // The suppressions file comes from the build's ASAN_SUPPRESSIONS macro.
  return "suppressions=" ASAN_SUPPRESSIONS;
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace {

namespace ps = mediaplayer::play_state;

// These match the "id" and "unit" values in kTemplate; kShape is the shape box id, 10 in both
// windows.
constexpr gui::WindowId kWindow = 3001, kFrameWindow = 3002;
constexpr gui::UnitId kWindowUnit = 4001, kFrameWindowUnit = 4002, kShape = 10;

// Two windows with a shape box each. The screenshot test's window sits where no other test
// puts one, since test processes share the display.
const char* const kTemplate = R"({
  "windows": [
    { "name": "PlayerWindow", "id": 3001, "unit": 4001, "x": 40, "y": 40, "width": 460,
      "height": 360, "components": [
        { "name": "外形框1", "type": "外形框", "id": 10, "x": 20, "y": 10, "width": 420,
          "height": 320 } ] },
    { "name": "FrameWindow", "id": 3002, "unit": 4002, "x": 1120, "y": 600, "width": 440,
      "height": 340, "components": [
        { "name": "外形框1", "type": "外形框", "id": 10, "x": 10, "y": 10, "width": 400,
          "height": 300 } ] }
  ] })";

// Pumps the UI thread's events until `done` holds or the time is up.
bool pumpUntil(const std::function<bool()>& done, int ms = testsupport::kMustComeMs) {
  return testsupport::pumpEventsUntil(done, ms);
}

// Suite setup runs once in a fixed order: serve the sample, start the runtime, turn off hosted
// audio, then load the templates that every shapeBox call needs.
class PlayerHostTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = std::make_unique<testmedia::ServedSample>(QUAVIMO_MEDIA_DIR);
    gui::RuntimeOptions options;
    // The runtime keeps the working folder and shows no fatal-error box, so a failure cannot block
    // the run.
    options.changeToProgramFolder = false;
    options.fatalErrorBox = false;
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's software renderer under the video output holds blocks from its own globals; once
    // unloaded at the output's end the leak checker would take them for leaks.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
    // The runtime must be running before templates are loaded from text.
    gui::startRuntime(options);
    mediaplayer::setHostedAudioOutput(mediaplayer::AudioOutput::None);
    // The result is stored, not asserted, so SetUp can fail each test with a clear message.
    templatesLoaded_ = gui::loadTemplatesFromText(kTemplate);
  }
  static void TearDownTestSuite() {
    // Only the sample is released; the runtime stays up for the process.
    sample_.reset();
  }

  void SetUp() override {
    ASSERT_FALSE(sample_->video.empty()) << "ffmpeg could not make the sample video";
    ASSERT_TRUE(sample_->server.ok());
    ASSERT_TRUE(templatesLoaded_);
  }

  // Windows a test left loaded are destroyed. The pump waits until both report unloaded, and the
  // posted deferred deletes are then handled so no Qt object outlives its test.
  void TearDown() override {
    for (auto [w, u] : {std::pair{kWindow, kWindowUnit}, {kFrameWindow, kFrameWindowUnit}})
      if (gui::isWindowLoaded(w, u)) gui::destroyWindow(w, u);
    pumpUntil([] {
      return !gui::isWindowLoaded(kWindow, kWindowUnit) &&
             !gui::isWindowLoaded(kFrameWindow, kFrameWindowUnit);
    });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Loads the window if it is not loaded yet, and returns the shape box's handle, which the tests
  // use as the player's parent.
  static HWND shapeBox(gui::WindowId window = kWindow) {
    EXPECT_TRUE(gui::loadWindow(window));
    return gui::windowHandle(window, kShape);
  }

  static Text url(std::string_view path = "/sample.mp4") {
    return sample_->server.url(path);
  }

  // True once playState equals state within the pump's time limit.
  static bool waitForState(MediaPlayerHost& p, int state) {
    return pumpUntil([&] { return p.playState() == state; });
  }

  // Shared by every test in the suite; created in SetUpTestSuite and released in
  // TearDownTestSuite.
  static inline std::unique_ptr<testmedia::ServedSample> sample_;
  static inline bool templatesLoaded_ = false;
};

// Every wrapper yields its empty value and the calls do nothing, given values or not.
void expectEmptyAnswers(MediaPlayerHost& p) {
  const Text texts[] = {
      p.URL(),
      p.URL(Text("http://127.0.0.1:1/a.mp4")),
      p.status(),
      p.versionInfo(),
      p.uiMode(),
      p.uiMode(Text("None")),
      p.getItemInfo("Title"),
      p.getItemInfoByAtom(0),
      p.currentPositionString(),
      p.durationString(),
      p.name(),
      p.sourceURL(),
  };
  for (const Text& t : texts) EXPECT_EQ(t, "");
  const std::int32_t numbers[] = {
      p.playState(),        p.openState(),         p.attributeCount(),    p.duration(),
      p.markerCount(),      p.imageSourceHeight(), p.imageSourceWidth(),  p.volume(),
      p.volume(50),         p.balance(10),         p.playCount(9999999),  p.framesSkipped(),
      p.encodedFrameRate(), p.downloadProgress(),  p.maxBandwidth(100),   p.bitRate(),
      p.frameRate(),        p.bufferingTime(100),  p.bufferingProgress(), p.bufferingCount(),
      p.receptionQuality(), p.lostPackets(),       p.receivedPackets(),   p.recoveredPackets(),
      p.bandWidth(),
  };
  for (std::int32_t n : numbers) EXPECT_EQ(n, 0);
  const bool flags[] = {
      p.isOnline(),         p.isOnlineReadWrite(true), p.fullScreen(true), p.enableContextMenu(),
      p.stretchToFit(true), p.windowlessVideo(true),   p.isRemote(),       p.mute(true),
      p.autoStart(true),
  };
  for (bool b : flags) EXPECT_FALSE(b);
  EXPECT_EQ(p.currentPosition(), 0.0);
  EXPECT_EQ(p.currentPosition(1.5), 0.0);
  // These calls return nothing, so the only check is that they come back without a control.
  p.play();
  p.pause();
  p.stop();
  p.fastForward();
  p.fastReverse();
  p.next();
  p.previous();
  p.setItemInfo("Title", "x");
}

// A control that records every call as "object.kind member(args)". Reads and method calls
// answer from `values` (nothing when absent) whatever was written before, so a wrapper that
// hands back its argument instead of what the control reports is caught.
class RecordingControl : public com::Dispatch {
 public:
  // The log and the answer map are shared with each sub-object this control hands out, so one log
  // keeps the order of every call.
  RecordingControl(std::string name, std::shared_ptr<std::vector<std::string>> log,
                   std::shared_ptr<std::map<std::string, com::Variant>> values)
      : name_(std::move(name)), log_(std::move(log)), values_(std::move(values)) {}

  bool invoke(std::string_view member, com::InvokeKind kind, std::span<const com::Variant> args,
              com::Variant& result) override {
    // Indexed by the kind's integer value, so InvokeKind must number its kinds get, put, call as
    // 0, 1, 2.
    static const char* const kKinds[] = {"get", "put", "call"};
    std::string entry = name_ + "." + kKinds[static_cast<int>(kind)] + " " + std::string(member);
    std::string list;
    // Arguments are joined with commas in their text form, as in "settings.put volume(100)" or
    // "CurrentMedia.call setItemInfo(Title,x)".
    for (const com::Variant& a : args) list += (list.empty() ? "" : ",") + a.toText();
    log_->push_back(entry + "(" + list + ")");
    static const std::set<std::string_view> kSubObjects = {"Controls", "CurrentMedia", "settings",
                                                           "Network"};
    // Only the top-level control hands out sub-objects, each named after the member read. That
    // gives log pairs such as "control.get settings()" followed by "settings.get volume()".
    if (name_ == "control" && kind == com::InvokeKind::PropertyGet && kSubObjects.count(member)) {
      result =
          com::ObjectRef(std::make_shared<RecordingControl>(std::string(member), log_, values_));
    } else if (kind != com::InvokeKind::PropertyPut) {
      result = (*values_)[name_ + "." + std::string(member)];
    }
    return true;
  }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<std::map<std::string, com::Variant>> values_;
};

// What a run through the recording control returned and the calls it made.
template <class Run>
std::pair<std::string, std::vector<std::string>> record(
    const std::map<std::string, com::Variant>& answers, Run run) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto values = std::make_shared<std::map<std::string, com::Variant>>(answers);
  MediaPlayerHost host;
  // The recording control is set straight into the field, with no create and no window.
  host.control = std::make_shared<RecordingControl>("control", log, values);
  std::string result = run(host);
  // The host's reference is dropped while the host is still alive, and the log is then copied out.
  host.control.reset();
  return {result, *log};
}

// ---- every wrapper: its object, member and kind, and the value it returns -------------------

std::string shown(const Text& v) {
  return v;
}
std::string shown(std::int32_t v) {
  return std::to_string(v);
}
std::string shown(double v) {
  // std::to_string prints six decimals, so 41.9 is shown as "41.900000" on both sides of a
  // comparison.
  return std::to_string(v);
}
std::string shown(bool v) {
  return v ? "true" : "false";
}

// The answer is stored under "object.member", the only key the control knows during the row's
// runs.
struct WrapperRow {
  std::string wrapper;
  std::string object;  // "control" for the control itself
  std::string member;
  com::Variant answer;
  // Each run: what the wrapper returned, and what it is expected to log and return.
  struct Run {
    std::function<std::string(MediaPlayerHost&)> call;
    std::vector<std::string> calls;
    std::string result;
  };
  std::vector<Run> runs;
};

// Lets gtest print a row by its wrapper name.
void PrintTo(const WrapperRow& row, std::ostream* os) {
  *os << row.wrapper;
}

// The fetch of the sub-object (none for the control's own members), then `step`.
std::vector<std::string> onObject(const std::string& object, std::vector<std::string> steps) {
  std::vector<std::string> calls;
  for (const std::string& step : steps) {
    if (object != "control") calls.push_back("control.get " + object + "()");
    calls.push_back(object + "." + step);
  }
  return calls;
}

// For each type: what the control answers to a read, what the wrapper returns from it, and
// what the test writes, which always differs from the answer.
template <class T>
struct Sample;
template <>
struct Sample<Text> {
  static inline const com::Variant answer = com::Variant::fromText("answer");
  static inline const Text returned = "answer", written = "written";
};
template <>
struct Sample<bool> {
  static inline const com::Variant answer{true};
  static constexpr bool returned = true, written = false;
};
template <>
struct Sample<double> {
  static inline const com::Variant answer{41.9};
  static constexpr double returned = 41.9, written = 1.5;
};
template <>
struct Sample<std::int32_t> {
  static inline const com::Variant answer{41.9};
  static constexpr std::int32_t returned = 41, written = 7;  // truncated toward zero
};

// Two runs: a write, expected to log the put and then a get and to return the answer rather than
// the written value; and a read alone with nullopt. The overload is chosen by the
// T(std::optional<T>) signature.
template <class T>
WrapperRow getSet(std::string wrapper, std::string object, std::string member,
                  T (MediaPlayerHost::*fn)(std::optional<T>)) {
  const T written = Sample<T>::written;
  const std::string expected = shown(Sample<T>::returned);
  return {wrapper,
          object,
          member,
          Sample<T>::answer,
          {{[=](MediaPlayerHost& h) { return shown((h.*fn)(written)); },
            onObject(object, {"put " + member + "(" + rt::Arg(written).value.toText() + ")",
                              "get " + member + "()"}),
            expected},
           {[=](MediaPlayerHost& h) { return shown((h.*fn)(std::nullopt)); },
            onObject(object, {"get " + member + "()"}), expected}}};
}

template <class T>
WrapperRow get(std::string wrapper, std::string object, std::string member,
               T (MediaPlayerHost::*fn)()) {
  return {wrapper,
          object,
          member,
          Sample<T>::answer,
          {{[=](MediaPlayerHost& h) { return shown((h.*fn)()); },
            onObject(object, {"get " + member + "()"}), shown(Sample<T>::returned)}}};
}

// Methods get no answer and return nothing, so the expected result is empty.
WrapperRow method(std::string wrapper, std::string object, std::string member,
                  void (MediaPlayerHost::*fn)()) {
  return {wrapper,
          object,
          member,
          com::Variant(),
          {{[=](MediaPlayerHost& h) {
              (h.*fn)();
              return std::string();
            },
            onObject(object, {"call " + member + "()"}), ""}}};
}

const std::vector<WrapperRow>& wrapperRows() {
  using H = MediaPlayerHost;
  // Built once and shared by the count test and the parameterized suite. isOnlineReadWrite reaches
  // the same member as isOnline but through the get/set form.
  static const std::vector<WrapperRow> rows = {
      getSet<Text>("URL", "control", "URL", &H::URL),
      get<std::int32_t>("playState", "control", "playState", &H::playState),
      get<std::int32_t>("openState", "control", "openState", &H::openState),
      get<Text>("status", "control", "status", &H::status),
      get<Text>("versionInfo", "control", "versionInfo", &H::versionInfo),
      get<bool>("isOnline", "control", "isOnline", &H::isOnline),
      getSet<bool>("isOnlineReadWrite", "control", "isOnline", &H::isOnlineReadWrite),
      getSet<bool>("fullScreen", "control", "fullScreen", &H::fullScreen),
      getSet<bool>("enableContextMenu", "control", "enableContextMenu", &H::enableContextMenu),
      getSet<Text>("uiMode", "control", "uiMode", &H::uiMode),
      getSet<bool>("stretchToFit", "control", "stretchToFit", &H::stretchToFit),
      getSet<bool>("windowlessVideo", "control", "windowlessVideo", &H::windowlessVideo),
      get<bool>("isRemote", "control", "isRemote", &H::isRemote),
      method("play", "Controls", "play", &H::play),
      method("pause", "Controls", "pause", &H::pause),
      method("stop", "Controls", "stop", &H::stop),
      method("fastForward", "Controls", "fastForward", &H::fastForward),
      method("fastReverse", "Controls", "fastReverse", &H::fastReverse),
      method("next", "Controls", "next", &H::next),
      method("previous", "Controls", "previous", &H::previous),
      get<Text>("currentPositionString", "Controls", "currentPositionString",
                &H::currentPositionString),
      getSet<double>("currentPosition", "Controls", "currentPosition", &H::currentPosition),
      {"getItemInfo",
       "CurrentMedia",
       "getItemInfo",
       Sample<Text>::answer,
       {{[](H& h) { return h.getItemInfo("Title"); },
         onObject("CurrentMedia", {"call getItemInfo(Title)"}), Sample<Text>::returned}}},
      {"setItemInfo",
       "CurrentMedia",
       "setItemInfo",
       com::Variant(),
       {{[](H& h) {
           h.setItemInfo("Title", "x");
           return std::string();
         },
         onObject("CurrentMedia", {"call setItemInfo(Title,x)"}), ""}}},
      {"getItemInfoByAtom",
       "CurrentMedia",
       "getItemInfoByAtom",
       Sample<Text>::answer,
       {{[](H& h) { return h.getItemInfoByAtom(3); },
         onObject("CurrentMedia", {"call getItemInfoByAtom(3)"}), Sample<Text>::returned}}},
      get<std::int32_t>("attributeCount", "CurrentMedia", "attributeCount", &H::attributeCount),
      get<Text>("durationString", "CurrentMedia", "durationString", &H::durationString),
      get<std::int32_t>("duration", "CurrentMedia", "duration", &H::duration),
      get<std::int32_t>("markerCount", "CurrentMedia", "markerCount", &H::markerCount),
      get<std::int32_t>("imageSourceHeight", "CurrentMedia", "imageSourceHeight",
                        &H::imageSourceHeight),
      get<std::int32_t>("imageSourceWidth", "CurrentMedia", "imageSourceWidth",
                        &H::imageSourceWidth),
      get<Text>("name", "CurrentMedia", "name", &H::name),
      get<Text>("sourceURL", "CurrentMedia", "sourceURL", &H::sourceURL),
      getSet<std::int32_t>("volume", "settings", "volume", &H::volume),
      getSet<std::int32_t>("balance", "settings", "balance", &H::balance),
      getSet<std::int32_t>("playCount", "settings", "playCount", &H::playCount),
      getSet<bool>("mute", "settings", "mute", &H::mute),
      getSet<bool>("autoStart", "settings", "autoStart", &H::autoStart),
      get<std::int32_t>("framesSkipped", "Network", "framesSkipped", &H::framesSkipped),
      get<std::int32_t>("encodedFrameRate", "Network", "encodedFrameRate", &H::encodedFrameRate),
      get<std::int32_t>("downloadProgress", "Network", "downloadProgress", &H::downloadProgress),
      getSet<std::int32_t>("maxBandwidth", "Network", "maxBandwidth", &H::maxBandwidth),
      get<std::int32_t>("bitRate", "Network", "bitRate", &H::bitRate),
      get<std::int32_t>("frameRate", "Network", "frameRate", &H::frameRate),
      getSet<std::int32_t>("bufferingTime", "Network", "bufferingTime", &H::bufferingTime),
      get<std::int32_t>("bufferingProgress", "Network", "bufferingProgress", &H::bufferingProgress),
      get<std::int32_t>("bufferingCount", "Network", "bufferingCount", &H::bufferingCount),
      get<std::int32_t>("receptionQuality", "Network", "receptionQuality", &H::receptionQuality),
      get<std::int32_t>("lostPackets", "Network", "lostPackets", &H::lostPackets),
      get<std::int32_t>("receivedPackets", "Network", "receivedPackets", &H::receivedPackets),
      get<std::int32_t>("recoveredPackets", "Network", "recoveredPackets", &H::recoveredPackets),
      get<std::int32_t>("bandWidth", "Network", "bandWidth", &H::bandWidth),
  };
  return rows;
}

// Both counts must be 52: the set catches a repeated wrapper name, and the vector catches a
// missing or extra row.
TEST(PlayerWrappers, AllFiftyTwoAreListed) {
  std::set<std::string> names;
  for (const WrapperRow& row : wrapperRows()) names.insert(row.wrapper);
  EXPECT_EQ(names.size(), 52u);
  EXPECT_EQ(wrapperRows().size(), 52u);
}

class WrapperTable : public testing::TestWithParam<WrapperRow> {};

TEST_P(WrapperTable, ReachesItsMemberAndReturnsWhatTheControlReports) {
  const WrapperRow& row = GetParam();
  for (const WrapperRow::Run& run : row.runs) {
    // Each run gets a fresh log and a fresh answer map through record.
    const auto [result, calls] = record({{row.object + "." + row.member, row.answer}}, run.call);
    EXPECT_EQ(result, run.result);
    EXPECT_EQ(calls, run.calls);
  }
}

INSTANTIATE_TEST_SUITE_P(All, WrapperTable, testing::ValuesIn(wrapperRows()),
                         [](const auto& info) { return info.param.wrapper; });

// ---- conversions of what the control answers ------------------------------------------------

struct WrapperCase {
  const char* what;
  std::map<std::string, com::Variant> values;  // what the control answers
  std::function<std::string(MediaPlayerHost&)> run;
  std::string result;
  std::vector<std::string> calls;
};

void PrintTo(const WrapperCase& c, std::ostream* os) {
  *os << c.what;
}

std::string str(double v) {
  return std::to_string(v);
}

class WrapperShapeTest : public testing::TestWithParam<WrapperCase> {};

TEST_P(WrapperShapeTest, ReachesItsMemberAndConvertsTheAnswer) {
  const WrapperCase& c = GetParam();
  const auto [result, calls] = record(c.values, c.run);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(calls, c.calls);
}

// Each case sets its own answers and checks one conversion: -12.7 becomes -12, 1e12 stops at
// 2147483647 (the largest int32), and a position of 12.9 stays 12.9.
const WrapperCase kWrapperCases[] = {
    // A get/set on a sub-object fetches it afresh for the write and for the read-back, and
    // returns what the control reports, not the argument.
    {"VolumeWriteReadsBack",
     {{"settings.volume", 64}},
     [](MediaPlayerHost& h) { return std::to_string(h.volume(100)); },
     "64",
     {"control.get settings()", "settings.put volume(100)", "control.get settings()",
      "settings.get volume()"}},
    {"IntegerTruncatesTowardZero",
     {{"CurrentMedia.duration", -12.7}},
     [](MediaPlayerHost& h) { return std::to_string(h.duration()); },
     "-12",
     {"control.get CurrentMedia()", "CurrentMedia.get duration()"}},
    {"IntegerBeyondRangeStopsAtItsEnd",
     {{"Network.bitRate", 1e12}},
     [](MediaPlayerHost& h) { return std::to_string(h.bitRate()); },
     "2147483647",
     {"control.get Network()", "Network.get bitRate()"}},
    {"PositionIsNotTruncated",
     {{"Controls.currentPosition", 12.9}},
     [](MediaPlayerHost& h) { return str(h.currentPosition()); },
     str(12.9),
     {"control.get Controls()", "Controls.get currentPosition()"}},
};

INSTANTIATE_TEST_SUITE_P(Wrappers, WrapperShapeTest, testing::ValuesIn(kWrapperCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(PlayerHostTest, PlaysTheAddressWrittenToUrl) {
  MediaPlayerHost player;
  HWND shape = shapeBox();
  RECT box{};
  GetClientRect(shape, &box);
  // The client rectangle of the shape box gives the size, so the player fills its parent.
  EXPECT_EQ(player.create(shape, 0, 0, box.right, box.bottom), 0);
  ASSERT_TRUE(player.control);
  // What the main window does right after create.
  EXPECT_EQ(player.uiMode(Text("None")), "None");
  EXPECT_EQ(player.volume(100), 100);
  EXPECT_EQ(player.volume(), 100);
  EXPECT_EQ(player.playCount(9999999), 9999999);
  EXPECT_EQ(player.volume(37), 37);
  EXPECT_EQ(player.playCount(), 9999999);

  // The URL write returns what the control reports, which must be the address as written.
  EXPECT_EQ(player.URL(url()), url());
  ASSERT_TRUE(waitForState(player, ps::kPlaying)) << "status " << player.status();
  EXPECT_EQ(player.duration(), 2);  // the sample's 2.0x seconds, truncated
  EXPECT_EQ(player.imageSourceWidth(), 320);
  EXPECT_EQ(player.imageSourceHeight(), 240);
  EXPECT_EQ(player.sourceURL(), url());

  player.pause();
  EXPECT_TRUE(waitForState(player, ps::kPaused));
  player.play();
  EXPECT_TRUE(waitForState(player, ps::kPlaying));

  // It plays on past its end from the start again.
  ASSERT_TRUE(pumpUntil([&] { return player.currentPosition() > 1.5; }));
  EXPECT_TRUE(pumpUntil([&] { return player.currentPosition() < 1.0; }));
  EXPECT_EQ(player.playState(), ps::kPlaying);
}

// The program plays the Location of the video address's redirect. A path the server sends as raw
// UTF-8 (or with a space) is asked for as those very bytes, percent-encoded, as a browser asks.
TEST_F(PlayerHostTest, PlaysTheRedirectTargetTheServerNamed) {
  MediaPlayerHost player;
  HWND shape = shapeBox();
  ASSERT_EQ(player.create(shape, 0, 0, 320, 240), 0);
  // The Location as the redirect's query escapes it, and the path the server must be asked for:
  // an escape the server wrote itself stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"/media/%E8%A7%86%E9%A2%91%E4%B8%80.mp4", "/media/%E8%A7%86%E9%A2%91%E4%B8%80.mp4"},
      {"/media/a%20b.mp4", "/media/a%20b.mp4"},
      {"/media/a%252Fb.mp4", "/media/a%2Fb.mp4"},
  };
  for (const auto& [escaped, path] : cases) {
    // The redirect address carries its target in the query; resolveRedirectLocation returns the
    // Location the server answers with, and the player is given that.
    player.URL(resolveRedirectLocation(url("/redirect?to=" + url(escaped))));
    EXPECT_TRUE(waitForState(player, ps::kPlaying)) << path << ": status " << player.status();
    // The server records the paths it was asked for, so this checks the exact path sent.
    EXPECT_THAT(sample_->server.targets(), testing::Contains(path));
  }
}

TEST_F(PlayerHostTest, EmptyBeforeCreateAfterCloseAndWithoutAWindow) {
  MediaPlayerHost player;
  EXPECT_EQ(player.hostWindow, nullptr);
  EXPECT_FALSE(player.control);
  expectEmptyAnswers(player);
  EXPECT_EQ(player.left(), 0);
  EXPECT_EQ(player.width(), 0);
  EXPECT_EQ(player.width(500), 0);  // MoveWindow fails
  EXPECT_FALSE(player.visible());
  EXPECT_FALSE(player.enabled(true));
  // Moving with no window and no values must simply return.
  player.move();

  // Only the parent is given; later tests show the window then takes the parent's full size.
  ASSERT_EQ(player.create(shapeBox()), 0);
  ASSERT_TRUE(player.URL(url()) == url());
  HWND window = player.hostWindow;
  player.close();
  EXPECT_FALSE(player.control);
  EXPECT_EQ(player.hostWindow, window);  // kept, though the window has gone
  EXPECT_FALSE(IsWindow(window));
  expectEmptyAnswers(player);
  player.close();  // a second close releases nothing and sends to a window that is gone
  EXPECT_EQ(player.width(), 0);

  // A parent that is no window: no host window, no control.
  MediaPlayerHost orphan;
  // 0x7 is no window handle, yet create still returns 0 and leaves both fields empty.
  EXPECT_EQ(orphan.create(reinterpret_cast<HWND>(0x7)), 0);
  EXPECT_EQ(orphan.hostWindow, nullptr);
  EXPECT_FALSE(orphan.control);
  EXPECT_EQ(orphan.playState(), 0);
}

TEST_F(PlayerHostTest, WindowTextThatNamesNoControlGivesAWindowWithout) {
  // Registers the AtlAxWin window class before the CreateWindowExA below.
  AtlAxWinInit();
  HWND window = CreateWindowExA(WS_EX_CLIENTEDGE, "AtlAxWin",
                                "{00000000-0000-0000-0000-000000000000}", WS_CHILD | WS_VISIBLE, 0,
                                0, 50, 50, shapeBox(), nullptr, GetModuleHandleA(""), nullptr);
  ASSERT_NE(window, nullptr);
  // The reference starts out holding a recording control, so the clearing by a failed
  // AtlAxGetControl can be seen; it is never invoked, so its null log and map are never touched.
  com::ObjectRef control = std::make_shared<RecordingControl>("x", nullptr, nullptr);
  EXPECT_EQ(AtlAxGetControl(window, &control), E_FAIL);
  EXPECT_FALSE(control);
  EXPECT_EQ(AtlAxGetControl(nullptr, &control), E_FAIL);
  DestroyWindow(window);
}

TEST_F(PlayerHostTest, GeometryWritesMoveOnlyTheirOwnValue) {
  MediaPlayerHost player;
  HWND shape = shapeBox();
  player.create(shape);
  ASSERT_NE(player.hostWindow, nullptr);
  EXPECT_EQ(GetParent(player.hostWindow), shape);
  // The host window is created with child id 0.
  EXPECT_EQ(GetWindowLongPtrA(player.hostWindow, GWLP_ID), 0);
  auto now = [&] {
    return std::vector<int>{player.left(), player.top(), player.width(), player.height()};
  };
  EXPECT_EQ(now(), (std::vector<int>{0, 0, 400, 300}));  // only the parent given

  // Each case names a geometry wrapper and its slot in the vector that now() returns.
  struct Case {
    std::int32_t (MediaPlayerHost::*member)(std::optional<std::int32_t>);
    int index;
    int value;
  } cases[] = {{&MediaPlayerHost::left, 0, 7},
               {&MediaPlayerHost::top, 1, 9},
               {&MediaPlayerHost::width, 2, 500},
               {&MediaPlayerHost::height, 3, 120}};
  std::vector<int> expected = now();
  for (const Case& c : cases) {
    EXPECT_EQ((player.*c.member)(c.value), TRUE) << c.index;  // MoveWindow's result, not the value
    expected[c.index] = c.value;
    EXPECT_EQ(now(), expected) << c.index;
  }
  // A move with no values keeps every edge; the next move changes only top and height.
  player.move();
  EXPECT_EQ(now(), expected);
  player.move(std::nullopt, 3, std::nullopt, 200);
  EXPECT_EQ(now(), (std::vector<int>{7, 3, 500, 200}));

  // With an argument, visible returns whether the window was visible before, as ShowWindow does,
  // and enabled returns whether it was disabled before, as EnableWindow does; without an argument,
  // each reports the current state.
  EXPECT_TRUE(player.visible(false));  // it was visible
  EXPECT_FALSE(player.visible());
  EXPECT_FALSE(player.visible(true));
  EXPECT_TRUE(player.visible());
  EXPECT_TRUE(player.enabled());
  EXPECT_FALSE(player.enabled(false));  // it was not disabled
  EXPECT_FALSE(player.enabled());
  EXPECT_TRUE(player.enabled(true));
  EXPECT_TRUE(player.enabled());
}

TEST_F(PlayerHostTest, CopySharesTheWindowAndDestroyingItClosesIt) {
  auto player = std::make_unique<MediaPlayerHost>();
  player->create(shapeBox(), 0, 0, 320, 240);
  ASSERT_TRUE(player->control);
  player->URL(url());
  // Taken after URL is set, so the only change measured is the one reference the copy adds.
  const long references = player->control.use_count();
  auto twin = player->copy();
  EXPECT_EQ(twin->hostWindow, player->hostWindow);
  EXPECT_EQ(twin->control, player->control);
  EXPECT_EQ(player->control.use_count(), references + 1);
  EXPECT_EQ(twin->URL(), url());

  // Destroying the copy destroys the window both hosts share and stops the shared control.
  twin.reset();
  EXPECT_FALSE(IsWindow(player->hostWindow));
  EXPECT_TRUE(player->control);  // still its reference, to a control that has stopped
  EXPECT_EQ(player->playState(), ps::kUndefined);
  EXPECT_EQ(player->URL(), "");
  player.reset();
}

TEST_F(PlayerHostTest, SecondCreateClosesTheFirstWindow) {
  MediaPlayerHost player;
  HWND shape = shapeBox();
  player.create(shape);
  HWND first = player.hostWindow;
  com::ObjectRef firstControl = player.control;
  ASSERT_TRUE(firstControl);
  // A second create must destroy the first window and stop its control, then build a new control
  // that reaches the ready state.
  EXPECT_EQ(player.create(shape, 5, 5, 100, 80), 0);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(rt::getNumber(firstControl, "playState"), ps::kUndefined);  // stopped, not hidden
  EXPECT_TRUE(IsWindow(player.hostWindow));
  EXPECT_NE(player.control, firstControl);
  EXPECT_EQ(player.playState(), ps::kReady);
}

TEST_F(PlayerHostTest, UrlFromAWorkerWhileTheUiThreadDrivesTheRest) {
  MediaPlayerHost player;
  player.create(shapeBox(), 0, 0, 320, 240);
  ASSERT_TRUE(player.control);
  std::atomic<bool> done = false;
  // The worker writes five addresses, sleeping 0, 20, 40, 60 and 80 ms after each, while this
  // thread keeps calling other wrappers and pumping events.
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) {
      player.URL(url("/v" + std::to_string(i) + ".mp4"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * i));
    }
    done = true;
  });
  int width = 320;
  while (!done) {
    player.playState();
    player.volume(50);
    player.pause();
    player.play();
    player.width(width = 640 - width);  // window work stays on this thread
    QCoreApplication::processEvents();
  }
  worker.join();
  EXPECT_TRUE(waitForState(player, ps::kPlaying))
      << "playState " << player.playState() << ", openState " << player.openState() << ", status "
      << player.status();
  // The last address written, /v4.mp4, must be the one playing.
  EXPECT_EQ(player.URL(), url("/v4.mp4"));

  // A worker still writing while the UI thread closes: the writes after it change nothing.
  done = false;
  std::thread late([&] {
    while (!done) player.URL(url("/late.mp4"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Closed while the late thread is still writing; the flag is set only afterwards, so writes are
  // sure to arrive after the close.
  player.close();
  done = true;
  late.join();
  EXPECT_EQ(player.URL(), "");
}

// Screen pixels inside the window, through the X server; -1 without one.
double nonBlackShare(HWND hwnd) {
  RECT r{};
  // A failed lookup or a window with no width gives -1.
  if (!GetWindowRect(hwnd, &r) || r.right <= r.left) return -1;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  double share = -1;
  if (!xcb_connection_has_error(c)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The sizes are cast to the 16-bit types that xcb_get_image takes; a plane mask of ~0u asks
    // for all planes in Z-pixmap form.
    auto width = static_cast<std::uint16_t>(r.right - r.left);
    auto height = static_cast<std::uint16_t>(r.bottom - r.top);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(r.left),
                      static_cast<std::int16_t>(r.top), width, height, ~0u),
        nullptr);
    // Only 24-bit depth is read, as 4 bytes per pixel. A pixel counts as lit when any of its first
    // three bytes is above 48.
    if (image && image->depth == 24) {
      const std::uint8_t* px = xcb_get_image_data(image);
      int length = xcb_get_image_data_length(image);
      int lit = 0;
      for (int i = 0; i + 3 < length; i += 4)
        if (px[i] > 48 || px[i + 1] > 48 || px[i + 2] > 48) ++lit;
      // Lit pixels over the window's area; for example, a 320x240 picture in a 400x300 window
      // gives 76800 / 120000 = 0.64.
      share = double(lit) / (double(width) * height);
    }
    // xcb replies are freed with free, and free does nothing for a null reply.
    std::free(image);
  }
  // xcb requires the disconnect even when the connection reports an error.
  xcb_disconnect(c);
  return share;
}

TEST_F(PlayerHostTest, FrameIsDrawnIntoTheHostWindow) {
  // The pixel check reads the screen through X, so other display platforms skip the test.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  MediaPlayerHost player;
  player.create(shapeBox(kFrameWindow), 0, 0, 400, 300);
  ASSERT_TRUE(player.control);
  player.uiMode(Text("None"));
  // Black until a picture arrives.
  EXPECT_TRUE(pumpUntil([&] { return nonBlackShare(player.hostWindow) == 0; }))
      << nonBlackShare(player.hostWindow);
  // The count is taken before the URL write, so the wait below is for a new first frame.
  std::uint64_t frames = mediaplayer::firstFrameCount(player.control);
  player.URL(url());
  ASSERT_TRUE(mediaplayer::waitForFirstFrame(player.control, frames,
                                             std::chrono::milliseconds(testsupport::kMustComeMs)));
  // The 320x240 picture, unscaled, fills 64% of the 400x300 window.
  double share = 0;
  // The 0.4 threshold sits below the expected 0.64, leaving room for dark parts of the picture.
  EXPECT_TRUE(pumpUntil([&] { return (share = nonBlackShare(player.hostWindow)) > 0.4; })) << share;
}

}  // namespace
