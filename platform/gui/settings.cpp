/*
 * Reads the program's settings from the environment once and applies them to libcurl easy handles.
 * get() builds a function-local static on first use, and the other two functions build on it.
 * caBundlePem() joins the first system bundle found with the extra file, also only once.
 * applyToCurl() builds the connect-to list on its first call and sets it and the PEM blob on each
 * handle it is given.
 */
#include "platform/gui/settings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace settings {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string defaultDownloadDir() {
  std::string xdg = env("XDG_DOWNLOAD_DIR");
  if (!xdg.empty()) return xdg;
  std::string home = env("HOME");
  // With HOME unset, downloads go to a relative "Downloads" folder.
  return home.empty() ? std::string("Downloads") : home + "/Downloads";
}

// A curl_slist that lives as long as the process (curl keeps the pointer per handle).
struct ConnectList {
  curl_slist* list = nullptr;
  ~ConnectList() { curl_slist_free_all(list); }
};

}  // namespace

const Settings& get() {
  static const Settings s = [] {
    Settings r;
    std::stringstream entries(env("QUAVIMO_CONNECT_TO"));
    std::string entry;
    // Empty entries, as from "a,,b" or a trailing comma, are skipped.
    while (std::getline(entries, entry, ','))
      if (!entry.empty()) r.connectTo.push_back(entry);
    r.caFile = env("QUAVIMO_CA_FILE");
    r.downloadDir = env("QUAVIMO_DOWNLOAD_DIR");
    if (r.downloadDir.empty()) r.downloadDir = defaultDownloadDir();
    return r;
  }();
  return s;
}

const std::string& caBundlePem() {
  static const std::string pem = [] {
    if (get().caFile.empty()) return std::string();
    std::string system;
    for (const char* path :
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
      system = readFile(path);
      if (!system.empty()) break;
    }
    // An unreadable extra file still gives a non-empty text here, so the blob is set anyway.
    return system + "\n" + readFile(get().caFile);
  }();
  return pem;
}

void applyToCurl(void* handle) {
  CURL* curl = static_cast<CURL*>(handle);
  static ConnectList connect;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& e : get().connectTo) connect.list = curl_slist_append(connect.list, e.c_str());
  });
  if (connect.list) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect.list);
  const std::string& pem = caBundlePem();
  if (!pem.empty()) {
    // With NOCOPY, curl keeps this pointer; the static string outlives every handle.
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
}

}  // namespace settings
