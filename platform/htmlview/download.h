#pragma once
// Saving a navigation's file into the download folder: what counts as a file, safe names, part
// files that become the final file only when complete (never replacing an existing one), and the
// transfer itself (libcurl with the program's connection settings).

#include <atomic>
#include <chrono>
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

// Whether an answer is a file to save rather than a page to show: video, audio, an octet stream,
// or an attachment, whatever the address looks like.
bool isFileAnswer(const std::string& contentType, const std::string& contentDisposition);

// The safe name to save an answer under: the Content-Disposition's file name, else the address's
// last path segment, else its video id, with the extension that the content type implies unless
// the name has it (or the server named the file with an extension of its own).
std::string answerFileName(const std::string& url, const std::string& contentType,
                           const std::string& contentDisposition);

// Creates `folder` when missing, then a new empty part file in it for a download of `name`
// (never an existing file). The open descriptor, -1 on failure (a folder that cannot be made is
// said on stderr); the path in `path`.
int createPartFile(const std::string& folder, const std::string& name, std::string* path);

// Moves a complete part file into `folder` as `name` or "stem (n).ext", never replacing an
// existing file or link: a rename that cannot replace, else a new link, else (file systems with
// neither) a plain rename onto a name not taken. The final path; empty on failure, when the part
// file is left where it is and one line on stderr names it.
std::string moveIntoPlace(const std::string& partPath, const std::string& folder,
                          const std::string& name);

struct DownloadCallbacks {
  // Called on the download's own thread; the receiver carries them to its thread.
  // Once per download, when the final answer (after redirects) is known: true when it is a file,
  // which is then saved; false when it is a page, a failure or cancelled, and nothing is read or
  // written.
  std::function<void(bool file)> answered;
  std::function<void(std::int64_t received, std::int64_t total)> progress;
  // After answered(true) only: the file's final path when it was saved whole.
  std::function<void(bool ok, const std::string& path)> finished;
};

// GETs `url` (http or https only, up to 10 redirects followed, the cookies they set kept) as
// `userAgent` (none when empty) with the extra request header lines of `headers` on a worker
// thread and, when the answer is a file, saves it into `folder`. The Cookie lines of `headers`
// go as given (their values joined by "; ") to `url`'s host name alone, after the cookies the
// redirects set in one line; Authorization goes only to `url`'s scheme, host and port, and Host
// only to its host name. Setting `*cancel` stops it; a failed or cancelled download leaves no
// file, a complete one is never deleted.
void startDownload(const std::string& url, const std::string& userAgent, const std::string& headers,
                   const std::string& folder, std::shared_ptr<std::atomic<bool>> cancel,
                   DownloadCallbacks callbacks);

// Transfers whose thread has not yet ended.
int runningDownloads();

// For the program's end: cancels every running transfer and waits for their threads, at most
// `bound`. The part files of those still running then are removed, and those transfers never
// create or move a file; they may still run after main has returned. True when every transfer
// had ended.
bool cancelDownloadsAndWait(std::chrono::milliseconds bound);

}  // namespace htmlview
