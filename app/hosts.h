#pragma once
// The services' host names and the addresses built on them. The settings of
// platform/winhttp/settings.h can point these names at a local stand-in.

namespace hosts {

inline constexpr const char* kFeed = "feed.quavimo.test";  // https
inline constexpr const char* kInfo = "info.quavimo.test";  // http: details, profile, comments
inline constexpr const char* kNoWatermark = "nowm.quavimo.test";  // https
inline constexpr const char* kImages = "img.quavimo.test";        // https
inline constexpr const char* kShare = "share.quavimo.test";       // inside the feed's "share_url"

}  // namespace hosts
