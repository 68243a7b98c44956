/*
 * Hosts the player control inside a child window and forwards calls to it. The constructor
 * registers the host window class, create makes the window and stores a reference to the control
 * it holds, and close or destruction releases that reference and closes the window. Each control
 * wrapper first copies `control` under controlMutex_, then resolves the named sub-object on that
 * copy and reads, writes or calls one member through the rt helpers. The geometry, visibility and
 * enabled wrappers work on hostWindow through Win32 calls instead. Integer-typed reads come back
 * as numbers and are narrowed by toInt32.
 */
#include "player/media_player_host.h"

#include <cmath>
#include <limits>

#include "platform/mediaplayer/ax_host.h"

namespace {

// The control itself; other names are its sub-objects.
constexpr std::string_view kControl = "";
constexpr std::string_view kControls = "Controls";
constexpr std::string_view kMedia = "CurrentMedia";
constexpr std::string_view kSettings = "settings";
constexpr std::string_view kNetwork = "Network";

// An empty object name means the control itself. Any other name is looked up on the control with
// rt::getObject on every call, so no sub-object is kept between calls.
com::ObjectRef target(const com::ObjectRef& control, std::string_view object) {
  return object.empty() ? control : rt::getObject(control, object);
}

// Truncated toward zero; values beyond the 32-bit range stop at its ends, NaN gives 0.
std::int32_t toInt32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Clamping happens before truncation, so the cast only ever sees an in-range value. For example,
  // 3.9 gives 3, -3.9 gives -3, and 5e9 is clamped to 2147483647 first.
  return static_cast<std::int32_t>(std::trunc(std::fmin(std::fmax(v, lo), hi)));
}

// Chooses the rt getter from T at compile time. 32-bit integers are read as numbers and then
// narrowed with toInt32, and any other T fails the static_assert.
template <class T>
T read(const com::ObjectRef& object, std::string_view member) {
  if constexpr (std::is_same_v<T, Text>) {
    return rt::getText(object, member);
  } else if constexpr (std::is_same_v<T, bool>) {
    return rt::getBool(object, member);
  } else if constexpr (std::is_same_v<T, double>) {
    return rt::getNumber(object, member);
  } else {
    static_assert(std::is_same_v<T, std::int32_t>);
    return toInt32(rt::getNumber(object, member));
  }
}

}  // namespace

// AtlAxWinInit registers the AtlAxWin window class that create names in CreateWindowExA, so it has
// to run before any create.
MediaPlayerHost::MediaPlayerHost() {
  AtlAxWinInit();
}

MediaPlayerHost::~MediaPlayerHost() {
  teardown();
}

// Used by the destructor. It drops the control reference, sends WM_CLOSE to hostWindow, and leaves
// `control` empty under the lock.
void MediaPlayerHost::teardown() {
  close();
  std::lock_guard lock(controlMutex_);
  control.reset();
}

// The twin gets the same hostWindow handle and its own reference to the control, taken through
// controlRef, so this object's lock guards the read.
std::unique_ptr<MediaPlayerHost> MediaPlayerHost::copy() {
  auto twin = std::make_unique<MediaPlayerHost>();
  twin->hostWindow = hostWindow;
  twin->control = controlRef();
  return twin;
}

std::int32_t MediaPlayerHost::create(HWND parent, std::optional<std::int32_t> x,
                                     std::optional<std::int32_t> y,
                                     std::optional<std::int32_t> width,
                                     std::optional<std::int32_t> height,
                                     std::optional<std::int32_t> id) {
  // A second create would leave the first window's player running unseen: close it first.
  if (hostWindow) close();
  HMODULE instance = GetModuleHandleA("");
  // For the AtlAxWin class, the window text names the control to create, here kPlayerClsid. For a
  // child window, the HMENU argument carries the child id, so id is widened to pointer size before
  // the cast. A missing position defaults to 0,0 and a missing size to kDefaultWidth by
  // kDefaultHeight.
  hostWindow = CreateWindowExA(
      kExStyle, kWindowClass, kPlayerClsid, kStyle, x.value_or(0), y.value_or(0),
      width.value_or(kDefaultWidth), height.value_or(kDefaultHeight), parent,
      reinterpret_cast<HMENU>(static_cast<std::intptr_t>(id.value_or(0))), instance, nullptr);
  // The control is fetched into a local first and stored under controlMutex_ only for the
  // assignment, so other threads calling controlRef see either the old reference or the new one.
  com::ObjectRef hosted;
  AtlAxGetControl(hostWindow, &hosted);
  std::lock_guard lock(controlMutex_);
  control = std::move(hosted);
  return control ? 0 : static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(hostWindow));
}

// GetWindowRect gives screen coordinates, and only the top-left corner is mapped into the parent's
// client area. Width and height come from the outer rectangle. Example: a rect from 110,220 to
// 510,520 with the parent's client origin at screen 100,200 gives {10,20,400,300}.
MediaPlayerHost::Geometry MediaPlayerHost::geometry() const {
  RECT r{};
  POINT p{};
  GetWindowRect(hostWindow, &r);
  p.x = r.left;
  p.y = r.top;
  ScreenToClient(GetParent(hostWindow), &p);
  return Geometry{p.x, p.y, r.right - r.left, r.bottom - r.top};
}

// field selects which of the four values to read or replace, and the other three come from the
// current geometry. Example: width(500) with geometry {10,20,400,300} calls
// MoveWindow(10,20,500,300) and returns its BOOL as 0 or nonzero.
std::int32_t MediaPlayerHost::placeValue(std::int32_t Geometry::*field,
                                         std::optional<std::int32_t> value) {
  Geometry g = geometry();
  if (!value) return g.*field;
  g.*field = *value;
  return MoveWindow(hostWindow, g.left, g.top, g.width, g.height, TRUE);
}

std::int32_t MediaPlayerHost::left(std::optional<std::int32_t> value) {
  return placeValue(&Geometry::left, value);
}

std::int32_t MediaPlayerHost::top(std::optional<std::int32_t> value) {
  return placeValue(&Geometry::top, value);
}

std::int32_t MediaPlayerHost::width(std::optional<std::int32_t> value) {
  return placeValue(&Geometry::width, value);
}

std::int32_t MediaPlayerHost::height(std::optional<std::int32_t> value) {
  return placeValue(&Geometry::height, value);
}

// Any argument left out keeps the window's current value, so move(50) shifts only the left edge.
void MediaPlayerHost::move(std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                           std::optional<std::int32_t> width, std::optional<std::int32_t> height) {
  Geometry g = geometry();
  MoveWindow(hostWindow, x.value_or(g.left), y.value_or(g.top), width.value_or(g.width),
             height.value_or(g.height), TRUE);
}

// Without a value this reports IsWindowVisible, which is false while the parent is hidden, even if
// the host window itself has WS_VISIBLE.
bool MediaPlayerHost::visible(std::optional<bool> value) {
  if (!value) return IsWindowVisible(hostWindow) != FALSE;
  return ShowWindow(hostWindow, *value ? SW_SHOW : SW_HIDE) != FALSE;
}

bool MediaPlayerHost::enabled(std::optional<bool> value) {
  if (!value) return IsWindowEnabled(hostWindow) != FALSE;
  return EnableWindow(hostWindow, *value ? TRUE : FALSE) != FALSE;
}

// The reference is dropped before WM_CLOSE. The lock is released before SendMessageA, which runs
// the window's close handling synchronously, so that handling never runs with controlMutex_ held.
void MediaPlayerHost::close() {
  {
    std::lock_guard lock(controlMutex_);
    control.reset();
  }
  // A window that has already gone (with its parent at exit) ignores the message.
  SendMessageA(hostWindow, WM_CLOSE, 0, 0);
}

// Returns a copy made under the lock, so callers keep working on that reference even if another
// thread runs close or create meanwhile.
com::ObjectRef MediaPlayerHost::controlRef() const {
  std::lock_guard lock(controlMutex_);
  return control;
}

// Uses one snapshot c for both the write and the read-back. The sub-object is looked up again for
// the read, so the result is what the control reports after the write.
template <class T>
T MediaPlayerHost::property(std::string_view object, std::string_view member,
                            const std::optional<T>& value) {
  com::ObjectRef c = controlRef();
  if (value) rt::put(target(c, object), member, rt::Arg(*value));
  return read<T>(target(c, object), member);
}

// T decides whether the member's result is returned as Text or dropped, and any other T fails the
// static_assert. args go to the member in order, as with getItemInfo's single attribute.
template <class T>
T MediaPlayerHost::call(std::string_view object, std::string_view member, rt::Args args) {
  com::ObjectRef o = target(controlRef(), object);
  if constexpr (std::is_same_v<T, Text>) {
    return rt::callText(o, member, args);
  } else {
    static_assert(std::is_void_v<T>);
    rt::call(o, member, args);
  }
}

// clang-format off
Text MediaPlayerHost::URL(std::optional<Text> v) { return property(kControl, "URL", v); }
// get is property with no value, so these read-only wrappers never write to the control.
std::int32_t MediaPlayerHost::playState() { return get<std::int32_t>(kControl, "playState"); }
std::int32_t MediaPlayerHost::openState() { return get<std::int32_t>(kControl, "openState"); }
Text MediaPlayerHost::status() { return get<Text>(kControl, "status"); }
Text MediaPlayerHost::versionInfo() { return get<Text>(kControl, "versionInfo"); }
bool MediaPlayerHost::isOnline() { return get<bool>(kControl, "isOnline"); }
bool MediaPlayerHost::isOnlineReadWrite(std::optional<bool> v) { return property(kControl, "isOnline", v); }
bool MediaPlayerHost::fullScreen(std::optional<bool> v) { return property(kControl, "fullScreen", v); }
bool MediaPlayerHost::enableContextMenu(std::optional<bool> v) { return property(kControl, "enableContextMenu", v); }
Text MediaPlayerHost::uiMode(std::optional<Text> v) { return property(kControl, "uiMode", v); }
bool MediaPlayerHost::stretchToFit(std::optional<bool> v) { return property(kControl, "stretchToFit", v); }
bool MediaPlayerHost::windowlessVideo(std::optional<bool> v) { return property(kControl, "windowlessVideo", v); }
bool MediaPlayerHost::isRemote() { return get<bool>(kControl, "isRemote"); }

// The transport commands go to the Controls sub-object and pass no arguments.
void MediaPlayerHost::play() { call(kControls, "play"); }
void MediaPlayerHost::pause() { call(kControls, "pause"); }
void MediaPlayerHost::stop() { call(kControls, "stop"); }
void MediaPlayerHost::fastForward() { call(kControls, "fastForward"); }
void MediaPlayerHost::fastReverse() { call(kControls, "fastReverse"); }
void MediaPlayerHost::next() { call(kControls, "next"); }
void MediaPlayerHost::previous() { call(kControls, "previous"); }
Text MediaPlayerHost::currentPositionString() { return get<Text>(kControls, "currentPositionString"); }
// currentPosition keeps the control's number as a double instead of narrowing it through toInt32.
double MediaPlayerHost::currentPosition(std::optional<double> v) { return property(kControls, "currentPosition", v); }

// These reach the CurrentMedia sub-object, and each braced list becomes the rt::Args passed to the
// member in order.
Text MediaPlayerHost::getItemInfo(const Text& attribute) { return call<Text>(kMedia, "getItemInfo", {attribute}); }
void MediaPlayerHost::setItemInfo(const Text& attribute, const Text& value) { call(kMedia, "setItemInfo", {attribute, value}); }
Text MediaPlayerHost::getItemInfoByAtom(std::int32_t atom) { return call<Text>(kMedia, "getItemInfoByAtom", {atom}); }
std::int32_t MediaPlayerHost::attributeCount() { return get<std::int32_t>(kMedia, "attributeCount"); }
Text MediaPlayerHost::durationString() { return get<Text>(kMedia, "durationString"); }
std::int32_t MediaPlayerHost::duration() { return get<std::int32_t>(kMedia, "duration"); }
std::int32_t MediaPlayerHost::markerCount() { return get<std::int32_t>(kMedia, "markerCount"); }
std::int32_t MediaPlayerHost::imageSourceHeight() { return get<std::int32_t>(kMedia, "imageSourceHeight"); }
std::int32_t MediaPlayerHost::imageSourceWidth() { return get<std::int32_t>(kMedia, "imageSourceWidth"); }
Text MediaPlayerHost::name() { return get<Text>(kMedia, "name"); }
Text MediaPlayerHost::sourceURL() { return get<Text>(kMedia, "sourceURL"); }

// A given value is written to the settings sub-object as is, and the return is the value read back
// afterwards.
std::int32_t MediaPlayerHost::volume(std::optional<std::int32_t> v) { return property(kSettings, "volume", v); }
std::int32_t MediaPlayerHost::balance(std::optional<std::int32_t> v) { return property(kSettings, "balance", v); }
std::int32_t MediaPlayerHost::playCount(std::optional<std::int32_t> v) { return property(kSettings, "playCount", v); }
bool MediaPlayerHost::mute(std::optional<bool> v) { return property(kSettings, "mute", v); }
bool MediaPlayerHost::autoStart(std::optional<bool> v) { return property(kSettings, "autoStart", v); }

// Each Network reading is the control's number narrowed to int32 by toInt32; maxBandwidth and
// bufferingTime also accept a value to write first.
std::int32_t MediaPlayerHost::framesSkipped() { return get<std::int32_t>(kNetwork, "framesSkipped"); }
std::int32_t MediaPlayerHost::encodedFrameRate() { return get<std::int32_t>(kNetwork, "encodedFrameRate"); }
std::int32_t MediaPlayerHost::downloadProgress() { return get<std::int32_t>(kNetwork, "downloadProgress"); }
std::int32_t MediaPlayerHost::maxBandwidth(std::optional<std::int32_t> v) { return property(kNetwork, "maxBandwidth", v); }
std::int32_t MediaPlayerHost::bitRate() { return get<std::int32_t>(kNetwork, "bitRate"); }
std::int32_t MediaPlayerHost::frameRate() { return get<std::int32_t>(kNetwork, "frameRate"); }
std::int32_t MediaPlayerHost::bufferingTime(std::optional<std::int32_t> v) { return property(kNetwork, "bufferingTime", v); }
std::int32_t MediaPlayerHost::bufferingProgress() { return get<std::int32_t>(kNetwork, "bufferingProgress"); }
std::int32_t MediaPlayerHost::bufferingCount() { return get<std::int32_t>(kNetwork, "bufferingCount"); }
std::int32_t MediaPlayerHost::receptionQuality() { return get<std::int32_t>(kNetwork, "receptionQuality"); }
std::int32_t MediaPlayerHost::lostPackets() { return get<std::int32_t>(kNetwork, "lostPackets"); }
std::int32_t MediaPlayerHost::receivedPackets() { return get<std::int32_t>(kNetwork, "receivedPackets"); }
std::int32_t MediaPlayerHost::recoveredPackets() { return get<std::int32_t>(kNetwork, "recoveredPackets"); }
std::int32_t MediaPlayerHost::bandWidth() { return get<std::int32_t>(kNetwork, "bandWidth"); }
// clang-format on
