#include "platform/mediaplayer/mediaplayer.h"

#include <mpv/client.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/text/text.h"

namespace mediaplayer {
namespace {

using com::InvokeKind;
using com::Variant;

// Properties the event thread keeps in the cache; the value is the observation's reply id.
enum Prop : std::uint64_t {
  kIdleActive = 1,
  kEofReached,
  kPausedForCache,
  kTimePos,
  kDuration,
  kWidth,
  kHeight,
  kMediaTitle,
  kChapters,
  kFileSize,
  kCacheSpeed,
  kCacheBuffering,
  kFrameDrops,
  kDecoderFrameDrops,
  kContainerFps,
  kEstimatedFps,
  kVideoBitrate,
  kAudioBitrate,
  kCacheDuration,
};

struct Observed {
  Prop id;
  const char* name;
  mpv_format format;
};

constexpr Observed kObserved[] = {
    {kIdleActive, "idle-active", MPV_FORMAT_FLAG},
    {kEofReached, "eof-reached", MPV_FORMAT_FLAG},
    {kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG},
    {kTimePos, "time-pos", MPV_FORMAT_DOUBLE},
    {kDuration, "duration", MPV_FORMAT_DOUBLE},
    {kWidth, "width", MPV_FORMAT_INT64},
    {kHeight, "height", MPV_FORMAT_INT64},
    {kMediaTitle, "media-title", MPV_FORMAT_STRING},
    {kChapters, "chapters", MPV_FORMAT_INT64},
    {kFileSize, "file-size", MPV_FORMAT_INT64},
    {kCacheSpeed, "cache-speed", MPV_FORMAT_INT64},
    {kCacheBuffering, "cache-buffering-state", MPV_FORMAT_INT64},
    {kFrameDrops, "frame-drop-count", MPV_FORMAT_INT64},
    {kDecoderFrameDrops, "decoder-frame-drop-count", MPV_FORMAT_INT64},
    {kContainerFps, "container-fps", MPV_FORMAT_DOUBLE},
    {kEstimatedFps, "estimated-vf-fps", MPV_FORMAT_DOUBLE},
    {kVideoBitrate, "video-bitrate", MPV_FORMAT_DOUBLE},
    {kAudioBitrate, "audio-bitrate", MPV_FORMAT_DOUBLE},
    {kCacheDuration, "demuxer-cache-duration", MPV_FORMAT_DOUBLE},
};

// Replies to our asynchronous requests carry (sequence << 8) | kind, far above the
// observation ids.
enum ReplyKind : std::uint64_t {
  kReplyOther = 1,
  kReplyLoad = 2,
  kReplySeek = 3,
  kReplySetting = 4,  // the sequence is one more than the setting's index in kSettings
};
std::uint64_t replyId(std::uint64_t seq, ReplyKind kind) {
  return (seq << 8) | kind;
}

// WMP-style open states.
constexpr int kOpenUndefined = 0;
constexpr int kOpenNoMedia = 6;
constexpr int kOpenMediaOpening = 12;
constexpr int kOpenMediaOpen = 13;

// mpv repeats a file at most this many times and refuses a larger count, keeping the old one.
constexpr int kMostRepeats = 10000;

// The mpv properties the members write.
constexpr const char* kSettings[] = {
    "pause", "speed", "loop-file", "volume", "mute", "video-unscaled", "cache-pause-wait",
};
constexpr size_t kSettingCount = std::size(kSettings);

// UTF-8 with the ASCII letters folded; other characters stay as they are, so names that differ
// in them stay different.
std::string lower(std::u16string_view s) {
  std::u16string folded(s);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return cp::wideToUtf8(folded);
}

// Only web addresses are played: a service answer must not make the player open local
// devices, files or mpv's own protocols.
bool isWebAddress(std::u16string_view url) {
  std::string l = lower(url.substr(0, 8));
  return l.starts_with("http://") || l.starts_with("https://");
}

// "MM:SS", or "H:MM:SS" from an hour on.
std::u16string clockText(double seconds) {
  long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%02ld:%02ld", s / 60, s % 60);
  }
  return cp::utf8ToWide(buf);
}

std::u16string numberText(double v) {
  return cp::utf8ToWide(rt::formatGeneral(v, 15));
}

std::int32_t clampInt(double v, double lo, double hi) {
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), lo, hi));
}

std::int32_t toInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Attribute names of the current item, in atom order.
constexpr const char16_t* kAttributes[] = {
    u"Title",   u"Duration",  u"SourceURL",      u"FileSize",      u"FileType",
    u"Bitrate", u"MediaType", u"WM/VideoHeight", u"WM/VideoWidth", u"WM/VideoFrameRate",
};

// mpv's own outputs for the sound systems in use, in mpv's order of preference. Left to its own
// choice mpv also tries SDL, which wraps these same systems but first connects SDL to the D-Bus
// session bus: with no bus set, libdbus forks a launcher from the probing thread (a child that
// can deadlock before exec, leaving the probe reading its pipe for ever), and a bus that does not
// answer holds the probe without end. Shutting mpv down waits for the probe, so a close during it
// would hang the program.
constexpr const char* kSystemAudioOutputs = "pipewire,pulse,alsa,jack";

// The player's shared state: the mpv handle and the cache every member reads. All fields are
// guarded by `m`; mpv is only called with `m` held and `alive` true, and only through
// asynchronous requests, so holding `m` never means waiting for the core.
class Core {
 public:
  std::mutex m;
  std::condition_variable firstFrame;
  mpv_handle* h = nullptr;
  bool alive = false;
  std::string version;

  // What the members wrote.
  std::u16string url;
  std::u16string uiMode = u"full";
  bool fullScreen = false;
  bool contextMenu = true;
  bool stretchToFit = false;
  bool windowless = false;
  std::int32_t volume = 100;
  std::int32_t balance = 0;
  std::int32_t playCount = 1;
  bool mute = false;
  bool autoStart = true;
  std::int32_t maxBandwidth = 0;
  std::int32_t bufferingTime = 5000;
  std::map<std::string, std::pair<std::u16string, std::u16string>> itemInfo;  // by lower name

  // The load of `url` and what the controls asked for.
  std::uint64_t loadSeq = 0;
  bool opening = false;  // from the URL write until the first frame or failure
  bool replied = false;  // mpv took the latest load request
  std::int64_t expectedEntry = -1;
  bool currentIsLatest = false;  // the file mpv has open is the latest one written
  bool loaded = false;
  bool failed = false;
  bool userPaused = false;
  bool stopped = false;
  bool seeking = false;
  std::uint64_t seekSeq = 0;
  std::uint64_t requestSeq = 0;
  std::uint64_t firstFrames = 0;

  // What mpv reports about the open file.
  bool idle = true;
  bool eof = false;
  bool pausedForCache = false;
  double timePos = 0;
  double duration = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string title;
  std::int64_t chapters = 0;
  std::int64_t fileSize = 0;
  std::int64_t cacheSpeed = 0;
  std::int64_t cacheBuffering = 0;
  std::int64_t frameDrops = 0;
  std::int64_t decoderFrameDrops = 0;
  double containerFps = 0;
  double estimatedFps = 0;
  double videoBitrate = 0;
  double audioBitrate = 0;
  double cacheDuration = 0;
  std::int32_t bufferingCount = 0;

  ~Core() { shutdown(); }

  bool start(unsigned long window, AudioOutput audio) {
    // mpv refuses to start under a locale whose decimal point is not '.'.
    std::setlocale(LC_NUMERIC, "C");
    h = mpv_create();
    if (!h) return false;
    const bool video = window != 0;
    const std::pair<const char*, const char*> options[] = {
        // An explicit output: left to itself mpv may pick one that opens its own window.
        {"vo", video ? mediaplayer::videoOutputs() : "null"},
        {"gpu-sw", "no"},  // a software renderer falls back to X11 output
        // X11 only: a Wayland context would ignore the window it is given and open its own.
        {"gpu-context", "x11egl"},
        {"ao", audio == AudioOutput::None ? "null" : kSystemAudioOutputs},
        {"audio-fallback-to-null", "yes"},
        {"ytdl", "no"},
        {"load-scripts", "no"},
        {"osc", "no"},
        {"osd-level", "0"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"input-cursor", "no"},  // clicks go to the host window, not to mpv
        {"cursor-autohide", "no"},
        {"idle", "yes"},
        {"keep-open", "yes"},
        {"force-window", "no"},
        {"audio-display", "no"},
        {"access-references", "no"},  // a media file must not name other files to open
        {"video-unscaled", "downscale-big"},
        {"volume", "100"},
    };
    for (auto [name, value] : options) {
      if (*value) mpv_set_option_string(h, name, value);
    }
    if (video) {
      std::int64_t wid = static_cast<std::int64_t>(window);
      mpv_set_option(h, "wid", MPV_FORMAT_INT64, &wid);
    }
    if (mpv_initialize(h) < 0) {
      mpv_terminate_destroy(h);
      h = nullptr;
      return false;
    }
    for (const Observed& o : kObserved) mpv_observe_property(h, o.id, o.name, o.format);
    if (char* v = mpv_get_property_string(h, "mpv-version")) {
      version = v;
      mpv_free(v);
    }
    alive = true;
    events_ = std::thread([this] { eventLoop(); });
    return true;
  }

  void shutdown() {
    {
      std::lock_guard lock(m);
      if (!alive) return;
      alive = false;  // from here on no member touches the handle
    }
    stopping_ = true;
    mpv_wakeup(h);
    events_.join();
    mpv_terminate_destroy(h);
    h = nullptr;
    firstFrame.notify_all();
  }

  // --- requests (m held) ---

  bool command(std::initializer_list<const char*> args, ReplyKind kind = kReplyOther,
               std::uint64_t seq = 0) {
    if (!alive) return false;
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    return mpv_command_async(h, replyId(seq ? seq : ++requestSeq, kind), argv.data()) >= 0;
  }

  // mpv refuses requests once 1000 are unanswered, and a burst of writes (a dragged volume
  // slider, pause and play pressed faster than the core answers) would reach that and crowd out
  // a load. So each setting has at most one write in flight: later ones wait, and only the
  // latest is sent when mpv answers.
  bool setText(const char* name, const std::string& value) {
    if (!alive) return false;
    size_t i = 0;
    while (i < kSettingCount && std::string_view(kSettings[i]) != name) ++i;
    if (i == kSettingCount) return false;
    if (settingSent_[i]) {
      settingWaiting_[i] = value;
      return true;
    }
    return sendSetting(i, value);
  }

  bool setFlag(const char* name, bool value) { return setText(name, value ? "yes" : "no"); }

  bool setDouble(const char* name, double value) {
    return setText(name, rt::formatGeneral(value, 17));
  }

  // Loads likewise: a URL written while mpv has not yet taken the previous one waits, and
  // only the latest is sent.
  bool requestLoad() {
    if (loadSent_) {
      loadWaiting_ = true;
      return true;
    }
    std::string target = cp::wideToUtf8(url);
    if (!command({"loadfile", target.c_str(), "replace"}, kReplyLoad, loadSeq)) {
      opening = false;
      failed = true;
      return false;
    }
    loadSent_ = true;
    return true;
  }

  // A count mpv cannot take repeats without end: the item keeps playing until the next one
  // replaces it, the same for the caller as that many plays. playCount keeps the count asked for.
  std::string loopValue() const {
    if (playCount <= 1) return "no";
    if (playCount - 1 > kMostRepeats) return "inf";
    return std::to_string(playCount - 1);
  }

  void seekTo(double seconds) {
    std::string target = rt::formatGeneral(std::max(0.0, seconds), 17);
    seeking = true;
    timePos = std::max(0.0, seconds);
    if (!command({"seek", target.c_str(), "absolute"}, kReplySeek, ++seekSeq)) seeking = false;
  }

  void clearMedia() {
    currentIsLatest = loaded = failed = stopped = seeking = eof = pausedForCache = false;
    timePos = duration = containerFps = estimatedFps = videoBitrate = audioBitrate = 0;
    cacheDuration = 0;
    width = height = chapters = fileSize = cacheSpeed = cacheBuffering = 0;
    title.clear();
    itemInfo.clear();
  }

  bool openUrl(std::u16string newUrl) {
    if (!alive) return false;
    // A refused address still ends the current item, as an empty one does: the previous video
    // must not play on under the details of the next.
    const bool refused = !newUrl.empty() && !isWebAddress(newUrl);
    if (refused) newUrl.clear();
    url = std::move(newUrl);
    clearMedia();
    ++loadSeq;
    replied = false;
    expectedEntry = -1;
    userPaused = !autoStart;
    opening = !url.empty();
    loadWaiting_ = false;
    if (url.empty()) return command({"stop"}) && !refused;
    setFlag("pause", userPaused);  // keep-open leaves pause on after the previous item's end
    setDouble("speed", 1.0);
    // mpv counts loop-file down while it repeats: give each item the full count again.
    setText("loop-file", loopValue());
    return requestLoad();
  }

  // --- derived state (m held) ---

  bool mediaCurrent() const { return !opening || currentIsLatest; }

  int playState() const {
    using namespace play_state;
    if (!alive) return kUndefined;
    if (opening) return kTransitioning;
    if (!loaded) return url.empty() ? kReady : kStopped;
    if (stopped) return kStopped;
    if (eof) return kMediaEnded;
    if (pausedForCache) return kBuffering;
    if (userPaused) return kPaused;
    if (seeking) return kTransitioning;
    return kPlaying;
  }

  int openState() const {
    if (!alive || url.empty()) return kOpenUndefined;
    if (opening) return kOpenMediaOpening;
    return loaded ? kOpenMediaOpen : kOpenNoMedia;
  }

  std::u16string status() const {
    if (failed) return u"Cannot play the media";
    switch (playState()) {
      case play_state::kStopped:
        return u"Stopped";
      case play_state::kPaused:
        return u"Paused";
      case play_state::kPlaying:
        return u"Playing";
      case play_state::kBuffering:
        return u"Buffering";
      case play_state::kMediaEnded:
        return u"Media ended";
      case play_state::kTransitioning:
        return opening ? u"Opening media" : u"Seeking";
      case play_state::kReady:
        return u"Ready";
      default:
        return u"";
    }
  }

  std::u16string mediaName() const {
    std::u16string t = cp::utf8ToWide(title);
    // mpv falls back to the file name; the item's name has no extension.
    std::u16string path = url.substr(0, url.find_first_of(u"?#"));
    std::u16string file = path.substr(path.find_last_of(u'/') + 1);
    if (t == file) {
      size_t dot = t.find_last_of(u'.');
      if (dot != std::u16string::npos && dot > 0) t.resize(dot);
    }
    return t;
  }

  std::u16string attribute(std::string_view lowerName) const {
    if (auto it = itemInfo.find(std::string(lowerName)); it != itemInfo.end()) {
      return it->second.second;
    }
    if (!loaded) return u"";
    if (lowerName == "title") return mediaName();
    if (lowerName == "duration") return numberText(duration);
    if (lowerName == "sourceurl") return url;
    if (lowerName == "filesize") return fileSize > 0 ? numberText(double(fileSize)) : u"";
    if (lowerName == "filetype") {
      std::u16string path = url.substr(0, url.find_first_of(u"?#"));
      size_t dot = path.find_last_of(u'.');
      size_t slash = path.find_last_of(u'/');
      if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
        return u"";
      }
      return cp::utf8ToWide(lower(path.substr(dot + 1)));
    }
    if (lowerName == "bitrate") return numberText(std::trunc(videoBitrate + audioBitrate));
    if (lowerName == "mediatype") return width > 0 ? u"video" : u"audio";
    if (lowerName == "wm/videoheight") return numberText(double(height));
    if (lowerName == "wm/videowidth") return numberText(double(width));
    if (lowerName == "wm/videoframerate") return numberText(containerFps);
    return u"";
  }

  // Built-in attribute names, then those setItemInfo added.
  std::vector<std::u16string> attributeNames() const {
    std::vector<std::u16string> names(std::begin(kAttributes), std::end(kAttributes));
    for (const auto& [key, entry] : itemInfo) {
      // Clang before 16 cannot capture a structured binding: capture a plain reference.
      bool builtIn =
          std::any_of(std::begin(kAttributes), std::end(kAttributes),
                      [&lowerKey = key](const char16_t* a) { return lower(a) == lowerKey; });
      if (!builtIn) names.push_back(entry.first);
    }
    return names;
  }

 private:
  std::atomic<bool> stopping_{false};
  std::thread events_;
  bool settingSent_[kSettingCount] = {};
  std::optional<std::string> settingWaiting_[kSettingCount];
  bool loadSent_ = false;
  bool loadWaiting_ = false;

  bool sendSetting(size_t i, const std::string& value) {
    if (!alive) return false;
    const char* v = value.c_str();
    settingSent_[i] = mpv_set_property_async(h, replyId(i + 1, kReplySetting), kSettings[i],
                                             MPV_FORMAT_STRING, &v) >= 0;
    return settingSent_[i];
  }

  void eventLoop() {
    while (!stopping_) {
      mpv_event* e = mpv_wait_event(h, -1);
      if (stopping_ || e->event_id == MPV_EVENT_SHUTDOWN) break;
      if (e->event_id == MPV_EVENT_NONE) continue;
      std::lock_guard lock(m);
      handle(*e);
    }
  }

  void handle(const mpv_event& e) {
    switch (e.event_id) {
      case MPV_EVENT_COMMAND_REPLY:
      case MPV_EVENT_SET_PROPERTY_REPLY:
        onReply(e);
        break;
      case MPV_EVENT_START_FILE: {
        auto* s = static_cast<mpv_event_start_file*>(e.data);
        // The first file mpv starts after taking the latest load is that load.
        if (opening && replied && !currentIsLatest &&
            (expectedEntry < 0 || expectedEntry == s->playlist_entry_id)) {
          currentIsLatest = true;
        }
        break;
      }
      case MPV_EVENT_FILE_LOADED:
        if (currentIsLatest) loaded = true;
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        if (currentIsLatest && loaded) {
          if (opening) {
            opening = false;
            ++firstFrames;
            firstFrame.notify_all();
          }
          seeking = false;
        }
        break;
      case MPV_EVENT_END_FILE: {
        auto* end = static_cast<mpv_event_end_file*>(e.data);
        if (currentIsLatest) {
          currentIsLatest = false;
          loaded = false;
          seeking = false;
          if (opening || end->reason == MPV_END_FILE_REASON_ERROR) failed = true;
          opening = false;
        }
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE:
        onProperty(e);
        break;
      default:
        break;
    }
  }

  void onReply(const mpv_event& e) {
    const std::uint64_t kind = e.reply_userdata & 0xff;
    const std::uint64_t seq = e.reply_userdata >> 8;
    if (kind == kReplySetting && seq >= 1 && seq <= kSettingCount) {
      const size_t i = seq - 1;
      settingSent_[i] = false;
      if (auto waiting = std::move(settingWaiting_[i])) {
        settingWaiting_[i].reset();
        sendSetting(i, *waiting);
      }
      return;
    }
    if (kind == kReplyLoad) {
      loadSent_ = false;
      if (loadWaiting_) {
        loadWaiting_ = false;
        requestLoad();
        return;
      }
    }
    if (kind == kReplyLoad && seq == loadSeq && opening) {
      if (e.error < 0) {
        opening = false;
        failed = true;
        return;
      }
      replied = true;
      auto* c = static_cast<mpv_event_command*>(e.data);
      if (c && c->result.format == MPV_FORMAT_NODE_MAP) {
        const mpv_node_list* l = c->result.u.list;
        for (int i = 0; i < l->num; ++i) {
          if (std::string_view(l->keys[i]) == "playlist_entry_id" &&
              l->values[i].format == MPV_FORMAT_INT64) {
            expectedEntry = l->values[i].u.int64;
          }
        }
      }
    } else if (kind == kReplySeek && seq == seekSeq && e.error < 0) {
      seeking = false;
    }
  }

  void onProperty(const mpv_event& e) {
    auto* p = static_cast<mpv_event_property*>(e.data);
    // Values of a file that is being replaced must not show through.
    if (!mediaCurrent() && e.reply_userdata != kIdleActive) return;
    const bool has = p->format != MPV_FORMAT_NONE && p->data;
    auto flag = [&] { return has && *static_cast<int*>(p->data) != 0; };
    auto dbl = [&] { return has ? *static_cast<double*>(p->data) : 0.0; };
    auto i64 = [&] { return has ? *static_cast<std::int64_t*>(p->data) : std::int64_t{0}; };
    switch (e.reply_userdata) {
      case kIdleActive:
        idle = flag();
        break;
      case kEofReached:
        eof = flag();
        break;
      case kPausedForCache: {
        bool now = flag();
        if (now && !pausedForCache) ++bufferingCount;
        pausedForCache = now;
        break;
      }
      case kTimePos:
        if (!seeking) timePos = dbl();
        break;
      case kDuration:
        duration = dbl();
        break;
      case kWidth:
        width = i64();
        break;
      case kHeight:
        height = i64();
        break;
      case kMediaTitle:
        title = has ? *static_cast<char**>(p->data) : "";
        break;
      case kChapters:
        chapters = i64();
        break;
      case kFileSize:
        fileSize = i64();
        break;
      case kCacheSpeed:
        cacheSpeed = i64();
        break;
      case kCacheBuffering:
        cacheBuffering = i64();
        break;
      case kFrameDrops:
        frameDrops = i64();
        break;
      case kDecoderFrameDrops:
        decoderFrameDrops = i64();
        break;
      case kContainerFps:
        containerFps = dbl();
        break;
      case kEstimatedFps:
        estimatedFps = dbl();
        break;
      case kVideoBitrate:
        videoBitrate = dbl();
        break;
      case kAudioBitrate:
        audioBitrate = dbl();
        break;
      case kCacheDuration:
        cacheDuration = dbl();
        break;
      default:
        break;
    }
  }
};

using CorePtr = std::shared_ptr<Core>;

// How a member was called.
struct Call {
  InvokeKind kind;
  std::span<const Variant> args;

  // A property read; a method call without arguments reads too.
  bool get() const {
    return args.empty() && (kind == InvokeKind::PropertyGet || kind == InvokeKind::Method);
  }
  bool put() const { return kind == InvokeKind::PropertyPut && args.size() == 1; }
  bool method(size_t count) const { return kind == InvokeKind::Method && args.size() == count; }
  const Variant& value() const { return args.back(); }
};

bool numberArg(const Variant& v, double& out) {
  return v.tryNumber(out) && std::isfinite(out);
}

// Members of a writable integer setting; `apply` sends the new value to mpv (m held).
template <class Apply>
bool intProperty(Core& c, const Call& call, Variant& result, std::int32_t& field, double lo,
                 double hi, Apply apply) {
  std::lock_guard lock(c.m);
  if (call.get()) {
    if (!c.alive) return false;
    result = field;
    return true;
  }
  double v = 0;
  if (!call.put() || !numberArg(call.value(), v) || !c.alive) return false;
  field = clampInt(v, lo, hi);
  apply();
  return true;
}

bool boolProperty(Core& c, const Call& call, Variant& result, bool& field,
                  const char* mpvName = nullptr) {
  std::lock_guard lock(c.m);
  if (!c.alive) return false;
  if (call.get()) {
    result = field;
    return true;
  }
  if (!call.put()) return false;
  field = call.value().toBool();
  if (mpvName) c.setFlag(mpvName, field);
  return true;
}

// A read-only member whose value `read` computes (m held).
template <class Read>
bool readOnly(Core& c, const Call& call, Variant& result, Read read) {
  std::lock_guard lock(c.m);
  if (!c.alive || !call.get()) return false;
  result = read();
  return true;
}

class Controls : public com::Dispatch {
 public:
  explicit Controls(CorePtr core) : core_(std::move(core)) {}

  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    Core& c = *core_;
    Call call{kind, args};
    using com::memberIs;
    if (memberIs(member, "currentPosition")) {
      std::lock_guard lock(c.m);
      if (!c.alive) return false;
      if (call.get()) {
        result = c.loaded ? c.timePos : 0.0;
        return true;
      }
      double v = 0;
      if (!call.put() || !numberArg(call.value(), v)) return false;
      if (c.loaded) {
        c.seekTo(v);
        c.eof = false;
      }
      return true;
    }
    if (memberIs(member, "currentPositionString")) {
      return readOnly(c, call, result,
                      [&] { return Variant(c.loaded ? clockText(c.timePos) : std::u16string()); });
    }
    // The rest are methods without arguments.
    if (!call.method(0)) return false;
    std::lock_guard lock(c.m);
    if (!c.alive) return false;
    if (memberIs(member, "play")) {
      if (!c.loaded && !c.opening) {
        if (c.url.empty()) return true;
        bool saved = c.autoStart;
        c.autoStart = true;
        c.openUrl(std::u16string(c.url));  // after a failure or at idle: open it again
        c.autoStart = saved;
        return true;
      }
      if (c.loaded && (c.eof || c.stopped)) c.seekTo(0);
      c.eof = c.stopped = c.userPaused = false;
      c.setDouble("speed", 1.0);
      c.setFlag("pause", false);
      return true;
    }
    if (memberIs(member, "pause")) {
      if (c.loaded || c.opening) {
        c.userPaused = true;
        c.setFlag("pause", true);
      }
      return true;
    }
    if (memberIs(member, "stop")) {
      if (c.loaded) {
        c.userPaused = c.stopped = true;
        c.setFlag("pause", true);
        c.seekTo(0);
      }
      return true;
    }
    if (memberIs(member, "fastForward")) {
      if (c.loaded && !c.stopped) {
        c.userPaused = false;
        c.setFlag("pause", false);
        c.setDouble("speed", 5.0);
      }
      return true;
    }
    if (memberIs(member, "fastReverse")) {
      // mpv has no cheap reverse play: step back instead.
      if (c.loaded && !c.stopped) c.seekTo(std::max(0.0, c.timePos - 5.0));
      return true;
    }
    // One item at a time: there is no other item to go to.
    return memberIs(member, "next") || memberIs(member, "previous");
  }

 private:
  CorePtr core_;
};

class CurrentMedia : public com::Dispatch {
 public:
  explicit CurrentMedia(CorePtr core) : core_(std::move(core)) {}

  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    Core& c = *core_;
    Call call{kind, args};
    using com::memberIs;
    if (memberIs(member, "getItemInfo")) {
      if (!call.method(1)) return false;
      std::lock_guard lock(c.m);
      if (!c.alive) return false;
      result = c.attribute(lower(args[0].toString()));
      return true;
    }
    if (memberIs(member, "setItemInfo")) {
      if (!call.method(2)) return false;
      std::u16string name = args[0].toString();
      if (name.empty()) return false;
      std::lock_guard lock(c.m);
      if (!c.alive) return false;
      c.itemInfo[lower(name)] = {name, args[1].toString()};
      return true;
    }
    if (memberIs(member, "getItemInfoByAtom")) {
      double atom = 0;
      if (!call.method(1) || !numberArg(args[0], atom)) return false;
      std::lock_guard lock(c.m);
      if (!c.alive) return false;
      auto names = c.attributeNames();
      if (atom < 0 || atom >= double(names.size())) return false;
      result = c.attribute(lower(names[static_cast<size_t>(atom)]));
      return true;
    }
    if (memberIs(member, "attributeCount")) {
      return readOnly(c, call, result,
                      [&] { return Variant(std::int32_t(c.attributeNames().size())); });
    }
    if (memberIs(member, "duration")) {
      return readOnly(c, call, result, [&] { return Variant(c.loaded ? c.duration : 0.0); });
    }
    if (memberIs(member, "durationString")) {
      return readOnly(c, call, result, [&] {
        return Variant(c.loaded && c.duration > 0 ? clockText(c.duration) : std::u16string());
      });
    }
    if (memberIs(member, "markerCount")) {
      return readOnly(c, call, result, [&] { return Variant(toInt32(c.chapters)); });
    }
    if (memberIs(member, "imageSourceHeight")) {
      return readOnly(c, call, result, [&] { return Variant(toInt32(c.height)); });
    }
    if (memberIs(member, "imageSourceWidth")) {
      return readOnly(c, call, result, [&] { return Variant(toInt32(c.width)); });
    }
    if (memberIs(member, "name")) {
      return readOnly(c, call, result, [&] { return Variant(c.attribute("title")); });
    }
    if (memberIs(member, "sourceURL")) {
      return readOnly(c, call, result, [&] { return Variant(c.url); });
    }
    return false;
  }

 private:
  CorePtr core_;
};

class Settings : public com::Dispatch {
 public:
  explicit Settings(CorePtr core) : core_(std::move(core)) {}

  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    Core& c = *core_;
    Call call{kind, args};
    using com::memberIs;
    if (memberIs(member, "volume")) {
      return intProperty(c, call, result, c.volume, 0, 100,
                         [&] { c.setDouble("volume", c.volume); });
    }
    if (memberIs(member, "balance")) {
      return intProperty(c, call, result, c.balance, -100, 100, [] {});
    }
    if (memberIs(member, "playCount")) {
      return intProperty(c, call, result, c.playCount, 1, INT32_MAX,
                         [&] { c.setText("loop-file", c.loopValue()); });
    }
    if (memberIs(member, "mute")) return boolProperty(c, call, result, c.mute, "mute");
    if (memberIs(member, "autoStart")) return boolProperty(c, call, result, c.autoStart);
    return false;
  }

 private:
  CorePtr core_;
};

class Network : public com::Dispatch {
 public:
  explicit Network(CorePtr core) : core_(std::move(core)) {}

  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    Core& c = *core_;
    Call call{kind, args};
    using com::memberIs;
    if (memberIs(member, "maxBandwidth")) {
      return intProperty(c, call, result, c.maxBandwidth, 0, INT32_MAX, [] {});
    }
    if (memberIs(member, "bufferingTime")) {
      // How long playback waits to refill the cache once it ran dry.
      return intProperty(c, call, result, c.bufferingTime, 0, 60000,
                         [&] { c.setDouble("cache-pause-wait", c.bufferingTime / 1000.0); });
    }
    auto value = [&]() -> std::optional<std::int32_t> {
      const bool playing = c.loaded;
      if (memberIs(member, "framesSkipped")) return toInt32(c.frameDrops + c.decoderFrameDrops);
      if (memberIs(member, "encodedFrameRate")) return clampInt(c.containerFps, 0, 1e6);
      // Frames per hundred seconds.
      if (memberIs(member, "frameRate")) return clampInt(c.estimatedFps * 100, 0, 1e9);
      if (memberIs(member, "bitRate")) {
        return clampInt(c.videoBitrate + c.audioBitrate, 0, INT32_MAX);
      }
      if (memberIs(member, "bandWidth")) return clampInt(c.cacheSpeed * 8.0, 0, INT32_MAX);
      if (memberIs(member, "bufferingProgress")) {
        return playing ? (c.pausedForCache ? toInt32(c.cacheBuffering) : 100) : 0;
      }
      if (memberIs(member, "bufferingCount")) return c.bufferingCount;
      if (memberIs(member, "downloadProgress")) {
        if (!playing || c.duration <= 0) return 0;
        return clampInt((c.timePos + c.cacheDuration) / c.duration * 100 + 0.5, 0, 100);
      }
      if (memberIs(member, "receptionQuality")) return playing ? 100 : 0;
      // Packet counters belong to streaming protocols mpv does not report on.
      if (memberIs(member, "lostPackets") || memberIs(member, "receivedPackets") ||
          memberIs(member, "recoveredPackets")) {
        return 0;
      }
      return std::nullopt;
    };
    std::lock_guard lock(c.m);
    if (!c.alive || !call.get()) return false;
    auto v = value();
    if (!v) return false;
    result = *v;
    return true;
  }

 private:
  CorePtr core_;
};

class PlayerControl : public com::Dispatch {
 public:
  explicit PlayerControl(CorePtr core) : core_(std::move(core)) {}

  Core& core() { return *core_; }

  bool invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args,
              Variant& result) override {
    Core& c = *core_;
    Call call{kind, args};
    using com::memberIs;
    if (memberIs(member, "URL")) {
      std::lock_guard lock(c.m);
      if (!c.alive) return false;
      if (call.get()) {
        result = c.url;
        return true;
      }
      if (!call.put()) return false;
      return c.openUrl(call.value().toString());
    }
    if (memberIs(member, "playState")) {
      return readOnly(c, call, result, [&] { return Variant(std::int32_t(c.playState())); });
    }
    if (memberIs(member, "openState")) {
      return readOnly(c, call, result, [&] { return Variant(std::int32_t(c.openState())); });
    }
    if (memberIs(member, "status")) {
      return readOnly(c, call, result, [&] { return Variant(c.status()); });
    }
    if (memberIs(member, "versionInfo")) {
      return readOnly(c, call, result, [&] { return Variant(cp::utf8ToWide(c.version)); });
    }
    if (memberIs(member, "isOnline")) {
      return readOnly(c, call, result, [] { return Variant(true); });
    }
    if (memberIs(member, "isRemote")) {
      return readOnly(c, call, result, [] { return Variant(false); });
    }
    if (memberIs(member, "fullScreen")) return boolProperty(c, call, result, c.fullScreen);
    if (memberIs(member, "enableContextMenu")) {
      return boolProperty(c, call, result, c.contextMenu);
    }
    if (memberIs(member, "windowlessVideo")) return boolProperty(c, call, result, c.windowless);
    if (memberIs(member, "stretchToFit")) {
      std::lock_guard lock(c.m);
      if (!c.alive) return false;
      if (call.get()) {
        result = c.stretchToFit;
        return true;
      }
      if (!call.put()) return false;
      c.stretchToFit = call.value().toBool();
      // Off: a picture smaller than the window keeps its own size.
      c.setText("video-unscaled", c.stretchToFit ? "no" : "downscale-big");
      return true;
    }
    if (memberIs(member, "uiMode")) {
      std::lock_guard lock(c.m);
      if (!c.alive) return false;
      if (call.get()) {
        result = c.uiMode;
        return true;
      }
      if (!call.put()) return false;
      // mpv draws no controls of its own, so every mode shows the video alone.
      std::u16string mode = call.value().toString();
      static constexpr std::string_view kModes[] = {"invisible", "none", "mini", "full", "custom"};
      std::string l = lower(mode);
      if (std::find(std::begin(kModes), std::end(kModes), l) == std::end(kModes)) return false;
      c.uiMode = std::move(mode);
      return true;
    }
    auto sub = [&](com::ObjectRef object) {
      std::lock_guard lock(c.m);
      if (!c.alive || !call.get()) return false;
      result = std::move(object);
      return true;
    };
    if (memberIs(member, "Controls")) return sub(std::make_shared<Controls>(core_));
    if (memberIs(member, "CurrentMedia")) return sub(std::make_shared<CurrentMedia>(core_));
    if (memberIs(member, "settings")) return sub(std::make_shared<Settings>(core_));
    if (memberIs(member, "Network")) return sub(std::make_shared<Network>(core_));
    return false;
  }

 private:
  CorePtr core_;
};

}  // namespace

bool isPlayerClsid(std::string_view text) {
  std::string_view bare = kPlayerClsid.substr(1, kPlayerClsid.size() - 2);
  if (text.size() == kPlayerClsid.size()) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, text.size() - 2);
  }
  return com::memberIs(text, bare);
}

com::ObjectRef createPlayerControl(unsigned long window, AudioOutput audio) {
  try {
    auto core = std::make_shared<Core>();
    if (!core->start(window, audio)) return nullptr;
    return std::make_shared<PlayerControl>(std::move(core));
  } catch (...) {
    return nullptr;
  }
}

void shutdownPlayerControl(const com::ObjectRef& control) {
  if (auto* p = dynamic_cast<PlayerControl*>(control.get())) p->core().shutdown();
}

// GPU output when the machine has a GPU render node, and even then not on a software renderer:
// software GL (llvmpipe) costs more CPU than mpv's plain X11 output and keeps some 60 MB of
// compiler resident, so machines without a GPU go to X11 directly.
const char* videoOutputs() {
  static const bool gpu = [] {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return gpu ? "gpu,x11" : "x11";
}

std::uint64_t firstFrameCount(const com::ObjectRef& control) {
  auto* p = dynamic_cast<PlayerControl*>(control.get());
  if (!p) return 0;
  std::lock_guard lock(p->core().m);
  return p->core().firstFrames;
}

bool waitForFirstFrame(const com::ObjectRef& control, std::uint64_t seen,
                       std::chrono::milliseconds timeout) {
  auto* p = dynamic_cast<PlayerControl*>(control.get());
  if (!p) return false;
  Core& c = p->core();
  std::unique_lock lock(c.m);
  return c.firstFrame.wait_for(lock, timeout, [&] { return c.firstFrames > seen || !c.alive; }) &&
         c.firstFrames > seen;
}

}  // namespace mediaplayer
