#pragma once
// The program's settings from the environment, read once (every web client uses them):
// QUAVIMO_CONNECT_TO  comma-separated HOST:PORT:CONNECT_HOST:CONNECT_PORT entries (libcurl's
//                     connect-to form) applied to every request;
// QUAVIMO_CA_FILE     a PEM file of further trusted certificate authorities, added to the
//                     system's;
// QUAVIMO_DOWNLOAD_DIR where downloads go (default: the user's XDG download folder).

#include <string>
#include <vector>

namespace settings {

struct Settings {
  std::vector<std::string> connectTo;
  std::string caFile;
  std::string downloadDir;
};

const Settings& get();

// The system's trusted authorities followed by those of QUAVIMO_CA_FILE, as one PEM text;
// empty when no extra file is set (then libcurl's default bundle is used as it is).
const std::string& caBundlePem();

// Applies connect-to and the trusted authorities to a libcurl easy handle (a CURL*).
void applyToCurl(void* curl);

}  // namespace settings
