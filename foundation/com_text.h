#pragma once
// COM initialisation wrappers and the text-between-markers helper shared by all subsystems.

#include <optional>

#include "platform/text/text.h"

void comInitialize();
void comUninitialize();

// The text between the first `startMarker` at or after `startPos` and the next `endMarker`
// after it; empty when either is missing. Inside a marker "#引号" stands for a double quote.
Text textBetween(const Text& text, const Text& startMarker, const Text& endMarker,
                 int startPos = 1, bool ignoreCase = false);

// The part of `text` before the first `marker` (searched from `startPos`), or the empty text.
Text textBeforeMarker(const Text& text, const Text& marker, int startPos = 1,
                      bool ignoreCase = false);
