#pragma once
// The media player host the program drives. Until the player library is part of the build,
// a host whose control never came up stands in: every member yields its empty value, as the
// real host does when the control fails to start.

#if defined(QUAVIMO_HAVE_PLAYER)
#include "player/media_player_host.h"
#else
#include <cstdint>
#include <optional>

#include "platform/text/text.h"
#include "platform/win32/win32.h"

class MediaPlayerHost {
 public:
  virtual ~MediaPlayerHost() = default;
  virtual std::int32_t create(HWND, std::optional<std::int32_t> = std::nullopt,
                              std::optional<std::int32_t> = std::nullopt,
                              std::optional<std::int32_t> = std::nullopt,
                              std::optional<std::int32_t> = std::nullopt,
                              std::optional<std::int32_t> = std::nullopt) {
    return 0;
  }
  virtual Text URL(std::optional<Text> = std::nullopt) { return {}; }
  virtual Text uiMode(std::optional<Text> = std::nullopt) { return {}; }
  virtual std::int32_t volume(std::optional<std::int32_t> = std::nullopt) { return 0; }
  virtual std::int32_t playCount(std::optional<std::int32_t> = std::nullopt) { return 0; }
  virtual std::int32_t playState() { return 0; }
  virtual void play() {}
  virtual void pause() {}
};
#endif
