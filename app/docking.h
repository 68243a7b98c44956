#pragma once
// The comments window's docking to the main window, and the author window.
//
// The comments window sticks to the main window's right, left or bottom edge when moved within
// 30 pixels of it, and then to the matching corner within 20 pixels; while docked it follows
// the main window's moves. All of it runs on the UI thread; moving a window raises its
// position-changed event synchronously, so onCommentsWindowMoved re-enters itself through its
// own moves and always reads the geometry afresh.

#include <cstdint>

void onCommentsWindowCreated();
void onCommentsWindowMoved();
void onMainWindowMoved();
// Moves the comments window by the main window's latest displacement.
void carryCommentsWindow();

// A click on the main window's hint line: the author window, modal.
void onHintLabelClicked(std::int64_t x, std::int64_t y, std::int64_t keys);
void onAuthorWindowCreated();
// The ten labels of the author window, cut out of authorText.
void fillAuthorDetails();
