#include "app/docking.h"

#include <array>
#include <cmath>
#include <optional>

#include "app/app_text.h"
#include "app/globals.h"
#include "app/window_ids.h"
#include "foundation/com_text.h"
#include "platform/gui/gui.h"

namespace {

constexpr double kSnapDistance = 30;
constexpr double kAlignDistance = 20;
constexpr int kOpeningGap = 20;
constexpr double kTolerance = 1e-7;

struct Geometry {
  double left, top, width, height;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

Geometry geometry(gui::WindowId window, gui::UnitId ownUnit) {
  return {gui::getProperty(window, ownUnit, gui::kLeft).toNumber(),
          gui::getProperty(window, ownUnit, gui::kTop).toNumber(),
          gui::getProperty(window, ownUnit, gui::kWidth).toNumber(),
          gui::getProperty(window, ownUnit, gui::kHeight).toNumber()};
}
Geometry mainWindow() {
  return geometry(mainwin::kWindow, mainwin::kOwnUnit);
}
Geometry commentsWindow() {
  return geometry(commentswin::kWindow, commentswin::kOwnUnit);
}

bool below(double distance, double limit) {
  return distance - limit < -kTolerance;
}
bool equal(double a, double b) {
  return std::fabs(a - b) <= kTolerance;
}

void moveComments(std::optional<double> left, std::optional<double> top) {
  // Whole pixels in practice; truncated toward zero.
  gui::moveWindow(commentswin::kWindow, commentswin::kOwnUnit,
                  left ? std::optional<int>(static_cast<int>(*left)) : std::nullopt,
                  top ? std::optional<int>(static_cast<int>(*top)) : std::nullopt);
}

// After a snap to M's right or left edge: W's top to M's top, or its bottom to M's bottom,
// whichever is near and (for the top) nearer. Each value is read afresh: the moves re-enter.
void alignVertically() {
  const double topGap = std::fabs(commentsWindow().top - mainWindow().top);
  if (below(topGap, kAlignDistance) &&
      below(topGap, std::fabs(mainWindow().bottom() - commentsWindow().bottom()))) {
    moveComments(std::nullopt, mainWindow().top);
  } else if (below(std::fabs(commentsWindow().bottom() - mainWindow().bottom()), kAlignDistance)) {
    moveComments(std::nullopt, mainWindow().bottom() - commentsWindow().height);
  }
}

// After a snap to M's bottom edge: W's left to M's left, or its right to M's right.
void alignHorizontally() {
  const double leftGap = std::fabs(commentsWindow().left - mainWindow().left);
  if (below(leftGap, kAlignDistance) &&
      below(leftGap, std::fabs(mainWindow().right() - commentsWindow().right()))) {
    moveComments(mainWindow().left, std::nullopt);
  } else if (below(std::fabs(commentsWindow().right() - mainWindow().right()), kAlignDistance)) {
    moveComments(mainWindow().right() - commentsWindow().width, std::nullopt);
  }
}

}  // namespace

void onCommentsWindowCreated() {
  if (!gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit)) return;
  const Geometry m = mainWindow();
  moveComments(m.right() + kOpeningGap, m.top);
}

void onCommentsWindowMoved() {
  // The main window outlives this one; during its own destruction it may be gone already.
  if (!gui::isWindowLoaded(mainwin::kWindow, mainwin::kOwnUnit)) return;
  // A: M's right edge.
  if (below(std::fabs(commentsWindow().left - mainWindow().right()), kSnapDistance)) {
    moveComments(mainWindow().right(), std::nullopt);
    alignVertically();
  }
  // B: M's left edge.
  if (below(std::fabs(commentsWindow().right() - mainWindow().left), kSnapDistance)) {
    moveComments(mainWindow().left - commentsWindow().width, std::nullopt);
    alignVertically();
  }
  // C: M's bottom edge.
  if (below(std::fabs(commentsWindow().top - mainWindow().bottom()), kSnapDistance)) {
    moveComments(std::nullopt, mainWindow().bottom());
    alignHorizontally();
  }
}

void onMainWindowMoved() {
  const Geometry m = mainWindow();
  mainDx = mainLastLeft - static_cast<std::int32_t>(m.left);
  mainDy = mainLastTop - static_cast<std::int32_t>(m.top);
  if (gui::isWindowLoaded(commentswin::kWindow, commentswin::kOwnUnit)) {
    const Geometry w = commentsWindow();
    const bool docked = equal(w.left, mainLastLeft + m.width) ||  // on the right edge
                        equal(w.top, mainLastTop + m.height) ||   // below
                        equal(w.right(), mainLastLeft);           // on the left edge
    if (docked) carryCommentsWindow();
  }
  const Geometry now = mainWindow();
  mainLastLeft = static_cast<std::int32_t>(now.left);
  mainLastTop = static_cast<std::int32_t>(now.top);
}

void carryCommentsWindow() {
  const Geometry w = commentsWindow();
  moveComments(w.left - mainDx, w.top - mainDy);
}

void onHintLabelClicked(std::int64_t, std::int64_t, std::int64_t) {
  gui::loadWindow(authorwin::kWindow, true);
}

void onAuthorWindowCreated() {
  fillAuthorDetails();
}

void fillAuthorDetails() {
  struct Item {
    const char* start;
    const char* end;
    gui::UnitId label;
    const char* prefix;
  };
  // Each value lies between its key's end and the next key's first character.
  static const std::array<Item, 10> kItems = {{
      {"\"生日：\":\"", "\",\"住", authorwin::kLabel2, "生日:"},
      {"址：\":\"", "\",\"签", authorwin::kLabel3, "住址:"},
      {"名：\":\"", "\",\"学", authorwin::kLabel4, "签名:"},
      {"校：\":\"", "\",\"作", authorwin::kLabel5, "学校:"},
      {"品数：\":\"", "\",\"喜", authorwin::kLabel6, "作品数量:"},
      {"欢数：\":\"", "\",\"抖", authorwin::kLabel7, "喜欢数:"},
      {"音ID：\":\"", "\",\"关", authorwin::kLabel1, "抖音ID:"},
      {"注：\":\"", "\",\"粉", authorwin::kLabel8, "关注数:"},
      {"丝：\":\"", "\",\"获", authorwin::kLabel9, "粉丝:"},
      {"赞：\":\"", "\",\"网", authorwin::kLabel10, "赞数:"},
  }};
  const Text author = sharedText(authorText);
  std::array<Text, kItems.size()> values;
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    values[i] = textBetween(author, gbk(kItems[i].start), gbk(kItems[i].end));
  }
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    gui::setProperty(authorwin::kWindow, kItems[i].label, gui::kCaption,
                     gbk(kItems[i].prefix) + values[i]);
  }
}
