#pragma once
// The media player host: the player control in an "AtlAxWin" child window of a window the
// caller names, one counted reference to the control, the host window's place, size,
// visibility and enabled state, and one wrapper per member of the control that the program
// may reach.
//
// Threads: everything runs on the UI thread, except that URL may be written from a worker
// while the UI thread uses the other members (the control is safe for that; `control` itself
// is only replaced under a lock).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/automation/automation.h"
#include "platform/text/text.h"
#include "platform/win32/win32.h"

class MediaPlayerHost {
 public:
  static constexpr const char* kWindowClass = "AtlAxWin";
  static constexpr const char* kPlayerClsid = "{6BF52A52-394A-11d3-B153-00C04F79FAA6}";
  static constexpr DWORD kExStyle = WS_EX_CLIENTEDGE;
  static constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE;
  static constexpr int kDefaultWidth = 400;
  static constexpr int kDefaultHeight = 300;

  // The "AtlAxWin" host window; null until create runs.
  HWND hostWindow = nullptr;
  // The hosted control; empty until create obtains it and again after close.
  com::ObjectRef control;

  MediaPlayerHost();
  virtual ~MediaPlayerHost();
  MediaPlayerHost(const MediaPlayerHost&) = delete;
  MediaPlayerHost& operator=(const MediaPlayerHost&) = delete;

  // A second object naming the same host window, with its own reference to the control.
  virtual std::unique_ptr<MediaPlayerHost> copy();
  // 0 when the control was obtained, else the host window's handle as a number.
  virtual std::int32_t create(HWND parent, std::optional<std::int32_t> x = std::nullopt,
                              std::optional<std::int32_t> y = std::nullopt,
                              std::optional<std::int32_t> width = std::nullopt,
                              std::optional<std::int32_t> height = std::nullopt,
                              std::optional<std::int32_t> id = std::nullopt);
  // Without a value: the current value (left and top in the parent's client coordinates,
  // width and height of the outer rectangle). With one: MoveWindow's result.
  virtual std::int32_t left(std::optional<std::int32_t> value = std::nullopt);
  virtual std::int32_t top(std::optional<std::int32_t> value = std::nullopt);
  virtual std::int32_t width(std::optional<std::int32_t> value = std::nullopt);
  virtual std::int32_t height(std::optional<std::int32_t> value = std::nullopt);
  virtual void move(std::optional<std::int32_t> x = std::nullopt,
                    std::optional<std::int32_t> y = std::nullopt,
                    std::optional<std::int32_t> width = std::nullopt,
                    std::optional<std::int32_t> height = std::nullopt);
  // With a value: whether the window was visible (enabled: disabled) before.
  virtual bool visible(std::optional<bool> value = std::nullopt);
  virtual bool enabled(std::optional<bool> value = std::nullopt);
  // Releases the control and asks the host window to close.
  virtual void close();

  // The control's members. Get/set wrappers write the value when one is given and return what
  // the control reports afterwards; on an empty control every wrapper yields its empty value.
  virtual Text URL(std::optional<Text> value = std::nullopt);
  virtual std::int32_t playState();
  virtual std::int32_t openState();
  virtual Text status();
  virtual Text versionInfo();
  virtual bool isOnline();
  virtual bool isOnlineReadWrite(std::optional<bool> value = std::nullopt);
  virtual bool fullScreen(std::optional<bool> value = std::nullopt);
  virtual bool enableContextMenu(std::optional<bool> value = std::nullopt);
  virtual Text uiMode(std::optional<Text> value = std::nullopt);
  virtual bool stretchToFit(std::optional<bool> value = std::nullopt);
  virtual bool windowlessVideo(std::optional<bool> value = std::nullopt);
  virtual bool isRemote();
  // "Controls"
  virtual void play();
  virtual void pause();
  virtual void stop();
  virtual void fastForward();
  virtual void fastReverse();
  virtual void next();
  virtual void previous();
  virtual Text currentPositionString();
  virtual double currentPosition(std::optional<double> value = std::nullopt);
  // "CurrentMedia"
  virtual Text getItemInfo(const Text& attribute);
  virtual void setItemInfo(const Text& attribute, const Text& value);
  virtual Text getItemInfoByAtom(std::int32_t atom);
  virtual std::int32_t attributeCount();
  virtual Text durationString();
  virtual std::int32_t duration();
  virtual std::int32_t markerCount();
  virtual std::int32_t imageSourceHeight();
  virtual std::int32_t imageSourceWidth();
  virtual Text name();
  virtual Text sourceURL();
  // "settings"
  virtual std::int32_t volume(std::optional<std::int32_t> value = std::nullopt);
  virtual std::int32_t balance(std::optional<std::int32_t> value = std::nullopt);
  virtual std::int32_t playCount(std::optional<std::int32_t> value = std::nullopt);
  virtual bool mute(std::optional<bool> value = std::nullopt);
  virtual bool autoStart(std::optional<bool> value = std::nullopt);
  // "Network"
  virtual std::int32_t framesSkipped();
  virtual std::int32_t encodedFrameRate();
  virtual std::int32_t downloadProgress();
  virtual std::int32_t maxBandwidth(std::optional<std::int32_t> value = std::nullopt);
  virtual std::int32_t bitRate();
  virtual std::int32_t frameRate();
  virtual std::int32_t bufferingTime(std::optional<std::int32_t> value = std::nullopt);
  virtual std::int32_t bufferingProgress();
  virtual std::int32_t bufferingCount();
  virtual std::int32_t receptionQuality();
  virtual std::int32_t lostPackets();
  virtual std::int32_t receivedPackets();
  virtual std::int32_t recoveredPackets();
  virtual std::int32_t bandWidth();

 private:
  struct Geometry {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
  };

  void teardown();
  Geometry geometry() const;
  // One geometry value read, or written with the other three kept (MoveWindow's result).
  std::int32_t placeValue(std::int32_t Geometry::*field, std::optional<std::int32_t> value);
  com::ObjectRef controlRef() const;
  // Member access on the control ("" for the control itself) or one of its sub-objects,
  // fetched afresh for every step.
  template <class T>
  T property(std::string_view object, std::string_view member, const std::optional<T>& value);
  template <class T>
  T get(std::string_view object, std::string_view member) {
    return property<T>(object, member, std::nullopt);
  }
  template <class T = void>
  T call(std::string_view object, std::string_view member, rt::Args args = {});

  mutable std::mutex controlMutex_;
};
