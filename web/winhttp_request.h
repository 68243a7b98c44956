#pragma once
// Request through the WinHTTP functions, with numbered failure texts.

#include <cstdint>
#include <optional>

#include "platform/text/text.h"
#include "web/http_method.h"

// One synchronous request; returns the body as text: up to its first zero byte, or decoded
// into GBK when a meta tag in its first 1024 bytes declares another character set. Empty
// after a failure.
//
// Pointer parameters are the by-reference ones: null means "not passed" (a scratch
// variable). Whether `cookiesIn` and `mergeWithCookiesIn` were passed matters; the others act
// by their value alone. `messageOut` receives "7xx ..." for the step that failed, else the
// status code and reason of the response. `timeoutSeconds` 0 or less means 30 seconds.
Text requestViaWinHttpApi(const Text& url, HttpMethod method = kHttpGet,
                          const Text& bodyText = Text(), Text* cookiesIn = nullptr,
                          Text* cookiesOut = nullptr, const Text& extraHeaders = Text(),
                          Text* responseHeadersOut = nullptr, bool noRedirect = false,
                          const Text& serverUser = Text(), const Text& serverPassword = Text(),
                          const Text& proxy = Text(), const Text& proxyUser = Text(),
                          const Text& proxyPassword = Text(), std::int32_t timeoutSeconds = 0,
                          Text* locationOut = nullptr, Text* messageOut = nullptr,
                          Bytes* bodyBytesOut = nullptr,
                          std::optional<bool> mergeWithCookiesIn = std::nullopt);
