#pragma once
// The comments window, its docking and the author window. Their routines are bound by name in
// the window templates; the comments fetch, the list fill, the docking and the author details
// arrive with the comments feature (the bodies here are minimal until then).

// Last stage of a next-video run while the comments window is open.
void runCommentsStage();

void onCommentsButton();
void onCommentsWindowCreated();
void onCommentsWindowMoved();
void onMainWindowMoved();
void onHintLabelClicked();
void onAuthorWindowCreated();
