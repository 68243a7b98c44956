#pragma once
// The automation object "Adodb.Stream" on iconv: bytes in, text out.
//
// Properties Type (1 binary, 2 text; changed only at Position 0), Mode, Position, Charset
// (an iconv character-set name; "unicode" is UTF-16LE, the default), Size; methods Open,
// Write(byte array; binary streams only), ReadText([count]: the rest of the content decoded
// from Charset, text streams only), Close. Undecodable bytes become U+FFFD. A member used out
// of order, or an unknown character set, fails the call.

void registerAdoStreamClass();
