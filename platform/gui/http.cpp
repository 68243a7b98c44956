// The runtime's HTTP GET.

#include <curl/curl.h>


#include "platform/gui/gui.h"
#include "platform/winhttp/settings.h"

namespace gui {
namespace {

// Caps a response body at 64 MiB.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;

// libcurl write callback; returning fewer bytes than offered makes curl_easy_perform fail, so an
// oversized body ends as an empty result.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Bytes*>(user);
  std::size_t n = size * count;
  if (body->size() + n > kMaxBody) return 0;  // refuse rather than grow without end
  body->insert(body->end(), data, data + n);
  return n;
}

}  // namespace

// Every failure gives empty bytes, so callers cannot tell an empty body from a failed request.
Bytes httpGet(const Text& url) {
  net::ensureCurl();
  if (url.empty()) return {};
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  Bytes body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  net::applyDownloadDefaults(curl, 10L, 15L);
  // A 60-second cap on the whole transfer, set after the shared defaults.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) Quavimo");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) return {};
  return body;
}

}  // namespace gui
