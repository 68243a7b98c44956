#pragma once
// The verb code of a request, shared by both request clients.

#include <cstdint>

#include "platform/text/text.h"

using HttpMethod = std::int32_t;

inline constexpr HttpMethod kHttpGet = 0;
inline constexpr HttpMethod kHttpPost = 1;
inline constexpr HttpMethod kHttpHead = 2;
inline constexpr HttpMethod kHttpPut = 3;
inline constexpr HttpMethod kHttpOptions = 4;
inline constexpr HttpMethod kHttpDelete = 5;
inline constexpr HttpMethod kHttpTrace = 6;
inline constexpr HttpMethod kHttpConnect = 7;

// "GET", "POST", ... "CONNECT"; any code outside 0 to 7 is "GET".
Text httpVerb(HttpMethod method);
