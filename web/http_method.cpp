/*
 * Maps a verb code from 0 to 7 to its verb text; other codes give GET.
 */
#include "web/http_method.h"

Text httpVerb(HttpMethod method) {
  static const char* const kVerbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                                       "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  if (method < 0 || method > 7) return "GET";
  return kVerbs[method];
}
