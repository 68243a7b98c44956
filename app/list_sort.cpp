#include "app/list_sort.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/text/text.h"
#include "platform/win32/ui_thread.h"

std::int32_t sortWindowId = 0;
std::int32_t sortControlId = 0;
std::int32_t sortAscending = 0;
std::int32_t sortColumn = 0;
std::int32_t sortKind = 0;
std::int32_t arrowColumn = 0;

namespace {

// ---- the header image list ----------------------------------------------------------------
// Drawn here and encoded at compile time as an uncompressed PNG strip, so the bytes follow
// from the drawing. '.' transparent, 'G' grey (127,127,127), 'W' white.
constexpr const char* kArrowUp[kSortArrowHeight] = {
    "...GW...",  //
    "...GW...",  //
    "..G..W..",  //
    "..G..W..",  //
    ".G....W.",  //
    ".G....W.",  //
    "GGGGGGGW",  //
};

constexpr int kStripWidth = 2 * kSortArrowWidth;
constexpr std::size_t kRowBytes = 1 + kStripWidth * 4;  // filter byte + RGBA pixels
constexpr std::size_t kRawBytes = kRowBytes * kSortArrowHeight;
constexpr std::size_t kZlibBytes = 2 + 5 + kRawBytes + 4;  // header, stored block, Adler-32
constexpr std::size_t kPngBytes = 8 + (12 + 13) + (12 + kZlibBytes) + 12;
static_assert(kSortArrowImageListSize == 12 + kPngBytes);
static_assert(kRawBytes <= 0xFFFF, "one stored deflate block");

using ImageList = std::array<std::uint8_t, kSortArrowImageListSize>;

constexpr std::uint32_t crc32(const ImageList& b, std::size_t from, std::size_t to) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

constexpr std::uint32_t adler32(const ImageList& b, std::size_t from, std::size_t to) {
  std::uint32_t a = 1, s = 0;
  for (std::size_t i = from; i < to; ++i) {
    a = (a + b[i]) % 65521u;
    s = (s + a) % 65521u;
  }
  return (s << 16) | a;
}

// The pixel (RGBA) at x of row y of the strip: image 0 the arrow, image 1 it upside down.
constexpr char stripPixel(int x, int y) {
  return x < kSortArrowWidth ? kArrowUp[y][x]
                             : kArrowUp[kSortArrowHeight - 1 - y][x - kSortArrowWidth];
}

constexpr ImageList buildSortArrowImageList() {
  ImageList b{};
  std::size_t n = 0;
  auto put = [&](std::uint8_t v) { b[n++] = v; };
  auto put32 = [&](std::uint32_t v) {  // big-endian, as PNG wants
    for (int s = 24; s >= 0; s -= 8) put(static_cast<std::uint8_t>(v >> s));
  };
  auto chunkStart = [&](std::uint32_t length, const char* type) {
    put32(length);
    for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(type[i]));
    return n - 4;  // the CRC covers type and data
  };
  auto chunkEnd = [&](std::size_t crcFrom) { put32(crc32(b, crcFrom, n)); };

  for (char c : {'M', 'I', 'T', 'L'}) put(static_cast<std::uint8_t>(c));
  for (int v : {0x00, 0x00, 0x00, 0xFF}) put(static_cast<std::uint8_t>(v));
  put(kSortArrowWidth & 0xFF);
  put(kSortArrowWidth >> 8);
  put(kSortArrowHeight & 0xFF);
  put(kSortArrowHeight >> 8);

  for (int v : {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})  // \x89 PNG CR LF ^Z LF
    put(static_cast<std::uint8_t>(v));
  std::size_t from = chunkStart(13, "IHDR");
  put32(kStripWidth);
  put32(kSortArrowHeight);
  for (int v : {8, 6, 0, 0, 0})
    put(static_cast<std::uint8_t>(v));  // 8 bits, RGBA, deflate, no filter, no interlace
  chunkEnd(from);

  from = chunkStart(kZlibBytes, "IDAT");
  put(0x78);  // deflate, 32 KB window
  put(0x01);  // check bits: 0x7801 is a multiple of 31
  put(0x01);  // the final block, stored
  put(kRawBytes & 0xFF);
  put(kRawBytes >> 8);
  put(~kRawBytes & 0xFF);
  put((~kRawBytes >> 8) & 0xFF);
  std::size_t raw = n;
  for (int y = 0; y < kSortArrowHeight; ++y) {
    put(0);  // no filter
    for (int x = 0; x < kStripWidth; ++x) {
      char p = stripPixel(x, y);
      std::uint8_t level = p == 'W' ? 255 : (p == 'G' ? 127 : 0);
      put(level);
      put(level);
      put(level);
      put(p == '.' ? 0 : 255);
    }
  }
  put32(adler32(b, raw, n));
  chunkEnd(from);

  from = chunkStart(0, "IEND");
  chunkEnd(from);
  return b;
}

// ---- row keys -----------------------------------------------------------------------------
// A row's value names its key as (call serial << 32) | row, looked up among the key arrays of
// the sorts now running. A value left over from an earlier or overlapping sort then finds no
// key (it compares as the empty text) instead of pointing at freed texts.
static_assert(sizeof(LPARAM) == 8, "row values carry a serial and a row index");

struct KeyArray {
  std::uint32_t serial = 0;
  std::vector<Text> keys;
};

std::mutex gKeysMutex;  // never held while waiting on the UI thread
std::vector<std::shared_ptr<const KeyArray>> gLiveKeys;
std::uint32_t gLastSerial = 0;

std::uint32_t nextSerial() {
  std::lock_guard lock(gKeysMutex);
  if (++gLastSerial == 0) gLastSerial = 1;  // 0 is a fresh row's value
  return gLastSerial;
}

void addKeys(std::shared_ptr<const KeyArray> keys) {
  std::lock_guard lock(gKeysMutex);
  gLiveKeys.push_back(std::move(keys));
}

void removeKeys(std::uint32_t serial) {
  std::lock_guard lock(gKeysMutex);
  std::erase_if(gLiveKeys, [serial](const auto& k) { return k->serial == serial; });
}

LPARAM rowValueFor(std::uint32_t serial, int row) {
  return static_cast<LPARAM>((static_cast<std::uint64_t>(serial) << 32) |
                             static_cast<std::uint32_t>(row));
}

// Caller holds gKeysMutex.
const Text& keyOf(LPARAM value) {
  static const Text kNone;
  auto v = static_cast<std::uint64_t>(value);
  auto serial = static_cast<std::uint32_t>(v >> 32);
  auto row = static_cast<std::uint32_t>(v);
  for (const auto& k : gLiveKeys)
    if (k->serial == serial) return row < k->keys.size() ? k->keys[row] : kNone;
  return kNone;
}

// The integer part of a key's number value. Kept in double precision, so keys beyond the
// 32-bit range still order correctly.
double integerValue(const Text& key) {
  double v = std::trunc(rt::textToNumber(key));
  return std::isfinite(v) ? v : 0.0;
}

int toInt32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(std::trunc(std::clamp(v, lo, hi)));
}

Text keyFor(const Text& cell, std::int32_t kind) {
  switch (kind) {
    case kSortInteger:
      return rt::numberToText(rt::textToNumber(cell));
    case kSortDecimal:
      return rt::numberToText(rt::textToNumber(cell) * 10000);
    default:
      return cell;
  }
}

}  // namespace

constinit const ImageList kSortArrowImageList = buildSortArrowImageList();

namespace {

// sortListView but the widths, on the UI thread; `listThere` false: the list has gone and only
// the sort state changes.
void sortOnUiThread(gui::WindowId window, gui::UnitId component, std::int32_t column,
                    std::int32_t kind, bool listThere) {
  sortWindowId = window;
  sortControlId = component;
  if (listThere) {
    gui::setProperty(window, component, gui::kHeaderImageList, gui::Value());
    gui::setProperty(window, component, gui::kHeaderImageList,
                     gui::Value(Bytes(kSortArrowImageList.begin(), kSortArrowImageList.end())));
  }
  sortAscending = sortAscending == 1 ? 0 : 1;
  sortColumn = column;
  sortKind = kind < kSortText || kind > kSortDecimal ? kSortText : kind;
  if (!listThere) return;

  int n = std::max(0, gui::listview::rowCount(sortWindowId, sortControlId));
  auto keys = std::make_shared<KeyArray>();
  keys->serial = nextSerial();
  keys->keys.resize(static_cast<std::size_t>(n));
  if (n > 0) {
    // Every key is in place before any row refers to it.
    for (int r = 0; r < n; ++r)
      keys->keys[static_cast<std::size_t>(r)] =
          keyFor(gui::listview::cellText(sortWindowId, sortControlId, r, sortColumn), sortKind);
    addKeys(keys);
    for (int r = 0; r < n; ++r)
      gui::listview::setRowValue(sortWindowId, sortControlId, r, rowValueFor(keys->serial, r));
    SendMessageA(gui::windowHandle(sortWindowId, sortControlId), LVM_SORTITEMS, 0,
                 reinterpret_cast<LPARAM>(&sortCompareThunk));
    updateSortArrow(column);
  }
  removeKeys(keys->serial);
}

}  // namespace

void sortListView(gui::WindowId window, gui::UnitId component, std::int32_t column,
                  std::int32_t kind, bool autosize) {
  // The comparison reads the sort state on the UI thread, where the list sorts: the whole sort
  // runs there, so two sorts from different threads never mix their direction, kind or list.
  const bool fromWorker = !uithread::isUiThread();
  // From a worker, a list that has gone drops the list's part, as the runtime drops a worker's
  // calls to it (null when gone already; an old handle when gone before the UI thread runs it).
  const HWND list = fromWorker ? gui::windowHandle(window, component) : nullptr;
  uithread::call(
      [&] { sortOnUiThread(window, component, column, kind, !fromWorker || IsWindow(list)); });
  // The widths read no sort state: fitted column by column, so a worker's sort never holds the
  // UI thread for all of them at once.
  if (autosize) autosizeColumns(window, component);
}

void advanceSortState(gui::WindowId window, gui::UnitId component, std::int32_t column,
                      std::int32_t kind) {
  sortOnUiThread(window, component, column, kind, false);
}

void updateSortArrow(std::int32_t column) {
  using namespace gui::listview;
  if (column == arrowColumn) {
    int image = headerImage(sortWindowId, sortControlId, column);
    setHeaderImage(sortWindowId, sortControlId, column, image == 0 ? 1 : 0);
    return;
  }
  int old = headerImage(sortWindowId, sortControlId, arrowColumn);
  setHeaderImage(sortWindowId, sortControlId, column, old == 0 ? 0 : 1);
  setHeaderImage(sortWindowId, sortControlId, arrowColumn, -1);
  arrowColumn = column;
}

void autosizeColumns(gui::WindowId window, gui::UnitId component) {
  int count = gui::listview::columnCount(window, component);
  for (int i = 0; i < count; ++i)
    SendMessageA(gui::windowHandle(window, component), LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i),
                 LVSCW_AUTOSIZE_USEHEADER);
}

int compareSortKeys(LPARAM first, LPARAM second, LPARAM /*sortParameter*/) {
  std::lock_guard lock(gKeysMutex);
  const Text& a = keyOf(first);
  const Text& b = keyOf(second);
  bool ascending = sortAscending == 1;
  switch (sortKind) {
    case kSortInteger:
    case kSortDecimal: {
      double ia = integerValue(a), ib = integerValue(b);
      return toInt32(ascending ? ia - ib : ib - ia);
    }
    case kSortDateTime: {
      double da = rt::textToDateTime(a), db = rt::textToDateTime(b);
      return ascending ? compareDateTimes(da, db) : compareDateTimes(db, da);
    }
    case kSortText:
      return ascending ? lstrcmpA(a.c_str(), b.c_str()) : lstrcmpA(b.c_str(), a.c_str());
    default:
      return 0;
  }
}

int compareDateTimes(double x, double y) {
  auto linear = [](double v) {
    v = std::clamp(v, -657434.0, 2958465.0);  // 0100-01-01 .. 9999-12-31
    if (v < 0) {
      // Before 1899-12-30 the fraction counts back from the day; make it count forward.
      double t = std::trunc(v);
      v = t + (t - v);
    }
    return v;
  };
  x = linear(x);
  y = linear(y);
  return x > y ? 1 : (x < y ? -1 : 0);
}

int sortCompareThunk(LPARAM first, LPARAM second, LPARAM sortParameter) {
  return compareSortKeys(first, second, sortParameter);
}
