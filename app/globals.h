#pragma once
// The program's globals, its entry routine and its exit routine.
//
// Sharing: the worker of a next-video request writes the globals while handlers on the UI
// thread read some of them. Runs are serialised (requests.h), so only one worker at a time
// touches the pipeline's own state (currentAwemeId, lastResponseText, apiDoc, detailsShareUrl).
// What the UI thread also reads (playUrl, authorText, commentCount, recordDoc, the record
// texts) is read and written under sharedStateMutex, which is never held across a request or
// a call into the GUI runtime.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/player_host.h"
#include "foundation/script_json.h"
#include "platform/text/text.h"

extern Text currentShareUrl;
extern Text currentAwemeId;
extern Text videoInfoText;
extern std::unique_ptr<ScriptJson> recordDoc;
extern Text playUrl;
extern std::unique_ptr<MediaPlayerHost> player;
extern Text commentsText;
extern Text commentCount;
extern Text lastResponseText;
extern std::unique_ptr<ScriptJson> apiDoc;
extern Text detailsShareUrl;
extern Text authorText;
extern std::int32_t sortWindowId;
extern std::int32_t sortControlId;
extern std::int32_t sortAscending;
extern std::int32_t sortColumn;
extern std::int32_t sortKind;
extern std::int32_t arrowColumn;
extern std::int32_t hotkeyNextId;
extern std::int32_t hotkeyPauseId;
extern std::int32_t mainDx;
extern std::int32_t mainLastLeft;
extern std::int32_t mainDy;
extern std::int32_t mainLastTop;

extern std::mutex sharedStateMutex;

// Copies of shared texts, taken under sharedStateMutex.
Text sharedText(const Text& variable);
// recordDoc's text at `path`, read under sharedStateMutex.
Text recordDocText(const Text& path);

int programEntry();
void createGlobalObjects();
void releaseGlobals();

// Binds every handler name of the window templates to its routine.
void registerWindowHandlers();
// Loads the window templates (windows.json and its pictures) from `folder`: the program's
// folder, which is the current folder after the runtime's start. False when unreadable.
bool loadWindowTemplates(const std::string& folder = ".");
