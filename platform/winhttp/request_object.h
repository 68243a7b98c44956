#pragma once
// The automation object "WinHttp.WinHttpRequest.5.1": one synchronous exchange per "Send".
//
// Members: Open(verb, url[, async=false]), SetRequestHeader(name, value),
// SetTimeouts(resolve, connect, send, receive), SetProxy(setting[, server[, bypass]]),
// indexed Option (4 certificate errors to ignore: only 0 is accepted, since certificates are
// always verified; 6 redirects on or off), Send([body as text or byte array]), ResponseBody,
// ResponseText, Status, StatusText, GetAllResponseHeaders ("Name: value" lines joined by
// "\r\n", status line excluded), GetResponseHeader(name: its first line), Abort. Redirects
// follow 301, 302, 303, 307 and 308 only. A member called out of order
// or a failed exchange fails the call.

void registerWinHttpRequestClass();
