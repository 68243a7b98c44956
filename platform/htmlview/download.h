#pragma once
// Saving a navigation's file into the download folder: safe names, files that never replace an
// existing one, and the transfer itself (libcurl with the program's connection settings).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace htmlview {

// A plain file name (UTF-8) from a suggested one: no folder parts, no control or reserved
// characters, no leading or trailing dots and spaces, at most 200 bytes (the extension kept);
// "download" when nothing usable is left.
std::string safeFileName(const std::string& suggested);

// The last path segment of an address, percent-decoded (UTF-8); empty when there is none.
std::string fileNameOfUrl(const std::string& url);

// True for an address whose path names a media file (video or audio by its extension).
bool isMediaUrl(const std::string& url);

// Creates `folder` when missing, then a new file in it named `name` or "stem (n).ext",
// exclusively (an existing file is never opened). The open descriptor, -1 on failure; the path
// in `path`.
int createUniqueFile(const std::string& folder, const std::string& name, std::string* path);

// A path in `folder` for `name` or "stem (n).ext" that does not exist yet (for a writer that
// creates the file itself); empty on failure.
std::string uniquePathFor(const std::string& folder, const std::string& name);

struct DownloadCallbacks {
  // Called on the download's own thread; the receiver carries them to its thread.
  std::function<void(std::int64_t received, std::int64_t total)> progress;
  std::function<void(bool ok, const std::string& path)> finished;
};

// Downloads `url` (http or https only) into a new file of `folder` on a worker thread. Setting
// `*cancel` stops it; a failed or cancelled download leaves no file.
void startFileDownload(const std::string& url, const std::string& folder,
                       std::shared_ptr<std::atomic<bool>> cancel, DownloadCallbacks callbacks);

// Transfers whose thread has not yet ended.
int runningDownloads();

}  // namespace htmlview
