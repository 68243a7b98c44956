#pragma once
// Redirect resolver: the "Location" an address answers with, without following it.

#include "platform/text/text.h"

// One GET with redirects off; the answer's "Location" value, or the empty text. A value that is
// UTF-8 is read as UTF-8, as a browser reads it; other bytes come back byte for byte.
// The calling thread must have COM initialised.
Text resolveRedirectLocation(const Text& url);
