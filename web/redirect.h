#pragma once
// Redirect resolver: the "Location" an address answers with, without following it.

#include "platform/text/text.h"

// One GET with redirects off; the answer's "Location" value byte for byte, or the empty text.
// The calling thread must have COM initialised.
Text resolveRedirectLocation(const Text& url);
