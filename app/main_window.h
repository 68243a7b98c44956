#pragma once
// The main window's handlers.

#include <cstdint>

void onMainWindowCreated();
void onNextVideo();
void nextVideoThread();
void onVolumeSlider();
void onStartPictureClicked(std::int64_t x, std::int64_t y, std::int64_t keys);
void togglePlayPause();
void onHotkey(std::int64_t number, std::int64_t unused);
void onNextVideoHotkey();
void onDownloadButton();
void onMainWindowClosing();

// Virtual-key codes of the two hotkeys.
inline constexpr unsigned kKeyRight = 39;
inline constexpr unsigned kKeySpace = 32;
