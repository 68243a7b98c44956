#pragma once
// ScriptJson: a JSON document held as the variable "da" of a script engine of its own
// ("MSScriptControl.ScriptControl", JavaScript), read and written by member path. A path is a
// member expression of the script language: "data[0]['share_url']", "['has_more']",
// "user.nickname".
//
// Failures are silent: a script that fails, or any call on a document without an engine,
// gives the empty value of its kind ("", 0, false, -1).
//
// Service answers handed to parse are data: they reach the engine through its API and are read
// by JSON.parse, never run as script. Values stored as strings are passed as escaped string
// literals, so every text is stored exactly.
//
// Each engine start (construction, every parse of a document holding an engine) initialises
// COM once on the calling thread; each destruction uninitialises it once.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/text/text.h"

// The engine's prelude: get__count, the JSON.stringify of the record format, the enumerable
// Object.prototype members toJSONString and parseJSON, and load__json, the parse entry.
extern const char* const kJsonPreludeScript;

// Result of valueType and argument of resetRoot.
enum JsonValueType : std::int32_t {
  kJsonNull = 0,
  kJsonBoolean = 1,
  kJsonNumber = 2,
  kJsonObject = 4,
  kJsonArray = 5,
  kJsonString = 6,
  kJsonUnknown = -1,
};

class ScriptJson {
 public:
  ScriptJson();
  virtual ~ScriptJson();
  ScriptJson(const ScriptJson&) = delete;
  ScriptJson& operator=(const ScriptJson&) = delete;

  // A new document sharing this one's engine (and so its "da").
  virtual std::unique_ptr<ScriptJson> copy();
  // Starts an engine when the document has none: COM, the control, the prelude, "da" = {}.
  virtual void initEngine();
  // Replaces the document by the JSON value of `text` in a new engine. False when the text is
  // not JSON (the document is then null), is empty (undefined), is null, or there is no engine.
  virtual bool parse(const Text& text);
  // The document's JSON text; empty when it is undefined.
  virtual Text toText();
  // The member at `path` becomes the string `value`, or with `isJson` the value of `value`
  // read as script ("{}" when empty).
  virtual void setMember(const Text& path, const Text& value, bool isJson = false);
  virtual void setMemberJson(const Text& path, const Text& json);
  virtual void setMemberNumber(const Text& path, double value);
  virtual double getNumber(const Text& path);
  virtual Text getMemberJson(const Text& path);
  // The member as text: numbers on a path not beginning with "[" by "%.13g", other values in
  // the automation layer's text form; with `asJson` its JSON text.
  virtual Text getText(const Text& path, bool asJson = false);
  // A deep copy of the member in a document of its own, owned by the caller.
  virtual std::unique_ptr<ScriptJson> getObject(const Text& path);
  // Elements of an array or own members of an object; -2 for a null or missing member of an
  // existing object; 0 on failure.
  virtual std::int32_t memberCount(const Text& path = Text());
  // Appends `value` (a string, or with `raw` the value read as script) to the array at `path`,
  // which becomes an empty array first when it is not one.
  virtual void pushValue(const Text& value, const Text& path = Text(), bool raw = false);
  virtual std::unique_ptr<ScriptJson> getElementObject(std::int32_t index,
                                                       const Text& path = Text());
  virtual Text getElementText(std::int32_t index, const Text& path = Text(), bool asJson = false);
  virtual void setElement(std::int32_t index, const Text& value, bool raw = false);
  virtual void removeElement(std::int32_t index);
  // `path` is a member path, "[", an index and "]": that element goes.
  virtual void removeElementAtPath(const Text& path);
  virtual void deleteMember(const Text& path);
  virtual void resetRoot(JsonValueType type);
  virtual void setRoot(const Text& value, bool raw = false);
  virtual bool hasMember(const Text& path);
  // Replaces `names` by the names of the own members (indexes for an array); their number.
  virtual std::int32_t memberNames(std::vector<Text>& names, const Text& path = Text());
  virtual JsonValueType valueType(const Text& path = Text());
  virtual void clear();

  Text varName;
  com::ObjectRef engine;

 private:
  // A document sharing `shared`, made without an engine start (copy).
  ScriptJson(const Text& name, com::ObjectRef shared);
  void teardown();
  // The engine reference, read under the lock so a parse on another thread cannot tear it.
  com::ObjectRef currentEngine() const;
  Text evalText(const Text& script);
  double evalNumber(const Text& script);
  bool evalBool(const Text& script);
  void evalOnly(const Text& script);
  std::unique_ptr<ScriptJson> documentOf(const Text& json);
  Text bracketJoin(const Text& path) const;
  Text target(const Text& path) const;

  mutable std::mutex engineMutex_;
};
