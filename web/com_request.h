#pragma once
// Request through the "WinHttp.WinHttpRequest.5.1" object, and the small helpers it shares
// with the WinHTTP client: Base64, header-line splitting and Set-Cookie collection.

#include <cstdint>
#include <optional>

#include "platform/automation/automation.h"
#include "platform/text/text.h"
#include "web/http_method.h"

// One synchronous request; returns the response body (empty when nothing came back).
//
// Pointer parameters are the by-reference ones: null means "not passed". Whether `cookiesIn`,
// `requestObject`, `proxyAuthMode` and `mergeWithCookiesIn` were passed matters; the others
// act by their value alone. `extraHeaders` comes back completed with the default lines.
// `timeoutSeconds` -1 keeps the object's own time-outs, 1 or more sets them, anything else
// means 15 seconds. Certificates are always verified.
Bytes requestViaComObject(const Text& url, HttpMethod method = kHttpGet,
                          const Text& bodyText = Text(), Text* cookiesIn = nullptr,
                          Text* cookiesOut = nullptr, Text* extraHeaders = nullptr,
                          Text* responseHeadersOut = nullptr, std::int32_t* statusOut = nullptr,
                          bool noRedirect = false, const Bytes& bodyBytes = Bytes(),
                          const Text& proxy = Text(), std::int32_t timeoutSeconds = 0,
                          const Text& proxyUser = Text(), const Text& proxyPassword = Text(),
                          std::optional<std::int32_t> proxyAuthMode = std::nullopt,
                          com::ObjectRef* requestObject = nullptr,
                          std::optional<bool> mergeWithCookiesIn = std::nullopt);

// RFC 4648 Base64, standard alphabet, padded, no line breaks.
Text base64Encode(const Bytes& data);

// The parts of a "Name: value" line before and after its first ":", trimmed of spaces; both
// empty when the line has no ":".
Text headerName(const Text& line);
Text headerValue(const Text& line);

// Every spelling of "set-cookie" in a header text turned into "Set-Cookie".
Text normaliseSetCookie(const Text& headerText);
// The name=value part of each Set-Cookie line of a normalised header text, joined by "; ".
Text collectSetCookies(const Text& headerText);
