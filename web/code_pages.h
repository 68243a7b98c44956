#pragma once
// Conversions between the service's UTF-8, our GBK texts and the UTF-16 of the HTTP API.

#include "platform/text/text.h"

// UTF-8 bytes to a GBK text; a zero byte ends the text.
Text utf8ToGbk(const Bytes& data);
// UTF-16LE units with a terminating zero unit unless `withoutTerminator`; empty for "".
Bytes gbkToUtf16(const Text& text, bool withoutTerminator = false);
// UTF-16LE units (an odd last byte ignored) to a GBK text, up to the first zero unit. The
// units are what the WinHTTP functions gave: header bytes they kept come back unchanged.
Text utf16ToGbk(const Bytes& data);
