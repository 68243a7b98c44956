#pragma once
// Window and component ids of the three window templates (templates/windows.json).

#include "platform/gui/gui.h"

namespace mainwin {
inline constexpr gui::WindowId kWindow = 1375797249;
inline constexpr gui::UnitId kOwnUnit = 100728832;
inline constexpr gui::UnitId kDownloadButton = 369182044;    // 按钮EX1
inline constexpr gui::UnitId kVolumeLabel = 369182011;       // 标签EX1
inline constexpr gui::UnitId kCommentsButton = 369182051;    // 按钮EX3
inline constexpr gui::UnitId kNextButton = 369182049;        // 按钮EX2
inline constexpr gui::UnitId kBrowser = 369182046;           // 互联网浏览器1
inline constexpr gui::UnitId kStartPicture = 369182023;      // 图片框2
inline constexpr gui::UnitId kVolumeSlider = 369182007;      // 滑块条EX1
inline constexpr gui::UnitId kSkinWindow = 369182005;        // 窗口EX1
inline constexpr gui::UnitId kVideoArea = 369173625;         // 外形框1
inline constexpr gui::UnitId kHintLabel = 369173503;         // 标签3
inline constexpr gui::UnitId kDescriptionLabel = 369173339;  // 标签2
inline constexpr gui::UnitId kNicknameLabel = 369173330;     // 标签1
inline constexpr gui::UnitId kAvatarPicture = 369173328;     // 图片框1
}  // namespace mainwin

namespace commentswin {
inline constexpr gui::WindowId kWindow = 1375806664;
inline constexpr gui::UnitId kOwnUnit = 100738247;
inline constexpr gui::UnitId kList = 369173705;            // 超级列表框1
inline constexpr gui::UnitId kLoadingPicture = 369174052;  // 图片框1
}  // namespace commentswin

namespace authorwin {
inline constexpr gui::WindowId kWindow = 1375806951;
inline constexpr gui::UnitId kOwnUnit = 100738534;
inline constexpr gui::UnitId kLabel1 = 369173992;   // 标签1: short id
inline constexpr gui::UnitId kLabel2 = 369173993;   // 标签2: birthday
inline constexpr gui::UnitId kLabel3 = 369173994;   // 标签3: location
inline constexpr gui::UnitId kLabel4 = 369173995;   // 标签4: signature
inline constexpr gui::UnitId kLabel5 = 369173996;   // 标签5: school
inline constexpr gui::UnitId kLabel6 = 369173997;   // 标签6: works
inline constexpr gui::UnitId kLabel7 = 369173998;   // 标签7: works liked
inline constexpr gui::UnitId kLabel8 = 369173999;   // 标签8: following
inline constexpr gui::UnitId kLabel9 = 369174000;   // 标签9: followers
inline constexpr gui::UnitId kLabel10 = 369174001;  // 标签10: likes received
}  // namespace authorwin
