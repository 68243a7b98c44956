#pragma once
// The browser view: a child window hosting a web engine (Qt WebEngine), with the browser's
// navigate call, its state properties, its events as virtual handlers, and the document's
// command interface.
//
// Design note
// -----------
// - The engine starts lazily: Create makes only the view window and the empty browser-control
//   window inside it; the first Navigate with an address starts the engine. Until then the
//   state properties give the values of a browser that has loaded nothing (ReadyState 0, empty
//   address, no document).
// - The process is made ready for the engine before main: its view draws with Qt Quick's
//   software backend, and as root the engine runs without its sandbox (said once on stderr at its
//   first start); switches the user set win. When the engine cannot start at all (its helper
//   missing, a GL backend asked for without GL), one line on stderr says why and the views stay
//   empty: a navigation does nothing. As the application object goes, the pages still alive and
//   then their profile are deleted, ahead of the engine's own clean-up.
// - Windows: view -> browser control -> document host -> document window, each with a handle
//   (GetWindow(GW_CHILD) walks them); the document window takes WM_COMMAND with 2127 (edit
//   mode) and 2126 (browse mode). The last two exist once the engine has started.
// - Events come from the engine's signals on the UI thread. A navigation's cancel flag really
//   cancels it (nothing reaches the server). Page script reaches the view through an injected
//   script: window.moveTo/resizeTo/close raise the WindowSet* and WindowClosing handlers, and
//   the document's click and context-menu events reach a connected document-event sink, whose
//   answer decides whether the page's default action happens.
// - Document queries answer synchronously (the engine is asked and waited for, at most a few
//   seconds). Inside a handler raised from the engine's own navigation or page-script callbacks
//   the engine cannot answer: there the queries give "no document".
// - Downloads: the engine shows no answer's type before rendering it, so a plain GET of a new
//   address is first asked of the server (libcurl, the program's connection settings, redirects
//   followed): a video, audio, octet-stream or attachment answer is saved into the download
//   folder, anything else is then loaded by the engine as a page. An attachment the engine meets
//   on its own is saved too, and stays one download however often the engine starts it again
//   after a dropped connection. A file is written under a part name and takes its safe final name,
//   never replacing an existing file, only when complete; no dialog is shown. OnFileDownload,
//   then OnDownloadBegin, OnProgressChange and OnDownloadComplete follow the save. Pages are
//   muted, so nothing the hidden view loads is ever heard.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/htmlview/mfc.h"

using DISPID = std::int32_t;
using BSTR = std::u16string;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;
inline constexpr UINT IDM_BROWSEMODE = 2126;
inline constexpr UINT IDM_EDITMODE = 2127;

// ReadyState values.
inline constexpr long READYSTATE_UNINITIALIZED = 0;
inline constexpr long READYSTATE_LOADING = 1;
inline constexpr long READYSTATE_INTERACTIVE = 3;
inline constexpr long READYSTATE_COMPLETE = 4;

// CommandStateChange command numbers.
inline constexpr long CSC_UPDATECOMMANDS = -1;
inline constexpr long CSC_NAVIGATEFORWARD = 1;
inline constexpr long CSC_NAVIGATEBACK = 2;

// The event object of a document event.
struct IHTMLEventObj {
  std::u16string type;  // "click", "contextmenu"
  long clientX = 0, clientY = 0, button = 0;
};

// A sink of the document's events (HTMLDocumentEvents2), called by DISPID. The result goes back
// to the document: false cancels the default action.
class IHTMLDocumentEvents2 {
 public:
  virtual ~IHTMLDocumentEvents2() = default;
  virtual bool InvokeDocumentEvent(DISPID dispid, IHTMLEventObj* event) = 0;
};

inline constexpr DISPID DISPID_HTMLDOCUMENTEVENTS2_ONCLICK = -600;
inline constexpr DISPID DISPID_HTMLDOCUMENTEVENTS2_ONCONTEXTMENU = 1023;
inline constexpr DISPID DISPID_HTMLDOCUMENTEVENTS2_ONCONTROLSELECT = 1036;

// The document's command interface and its event connection point. Values are the VARIANT
// kinds: Int (VT_I4), Bool (VT_BOOL), String (VT_BSTR); colours are 0x00BBGGRR.
class IHTMLDocument2 {
 public:
  virtual ~IHTMLDocument2() = default;
  virtual HRESULT queryCommandValue(const BSTR& command, com::Variant* value) = 0;
  virtual HRESULT queryCommandEnabled(const BSTR& command, VARIANT_BOOL* enabled) = 0;
  virtual HRESULT execCommand(const BSTR& command, VARIANT_BOOL showUI, const com::Variant& value,
                              VARIANT_BOOL* result) = 0;
  // Connects a sink (no reference is taken: disconnect it before it goes).
  virtual HRESULT Advise(IHTMLDocumentEvents2* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};
// A counted reference to a document.
using LPHTMLDOCUMENT = std::shared_ptr<IHTMLDocument2>;

class CHtmlView : public CWnd {
 public:
  CHtmlView();
  ~CHtmlView() override;

  // Creates the view window as a child of `parent` and the browser-control window inside it.
  // On failure the object has been cleaned up through PostNcDestroy.
  BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
              UINT id, void* context = nullptr);

  // An empty address does nothing. Flags, target frame (a frame name of the current page; any
  // other name means the page itself) and extra headers ("Name: value" lines) as the browser's
  // Navigate takes them.
  void Navigate(LPCSTR url, DWORD flags = 0, LPCSTR targetFrame = nullptr, LPCSTR headers = nullptr,
                const void* postData = nullptr, DWORD postLength = 0);

  // ---- browser state (IWebBrowser2) ----------------------------------------------------------
  BOOL GetSilent() const;
  void SetSilent(BOOL value);
  BOOL GetOffline() const;
  void SetOffline(BOOL value);
  BOOL GetRegisterAsDropTarget() const;
  void SetRegisterAsDropTarget(BOOL value);
  BOOL GetRegisterAsBrowser() const;
  void SetRegisterAsBrowser(BOOL value);
  BOOL GetAddressBar() const;
  BOOL GetFullScreen() const;
  BOOL GetMenuBar() const;
  BOOL GetStatusBar() const;
  BOOL GetTheaterMode() const;
  int GetToolBar() const;
  BOOL GetVisible() const;
  BOOL GetBusy() const;
  BOOL GetTopLevelContainer() const;
  long GetReadyState() const;
  CString GetFullName() const;
  CString GetLocationURL() const;
  CString GetLocationName() const;
  CString GetType() const;

  // The current document, or null (nothing loaded, not an HTML document, engine not started).
  LPHTMLDOCUMENT GetHtmlDocument() const;

  // True once the engine runs.
  bool IsEngineStarted() const;

  // ---- browser events (DWebBrowserEvents2); the defaults do nothing ---------------------------
  // Texts are GBK. A cancel flag is the browser's VARIANT_BOOL: nonzero cancels.
  virtual void OnBeforeNavigate2(LPCSTR url, DWORD flags, LPCSTR targetFrame,
                                 const std::vector<BYTE>& postedData, LPCSTR headers,
                                 VARIANT_BOOL* cancel);
  virtual void OnNewWindow2(void** dispatchSlot, VARIANT_BOOL* cancel);
  virtual void OnNavigateComplete2(LPCSTR url);
  virtual void OnDownloadBegin();
  virtual void OnProgressChange(long progress, long progressMax);
  virtual void OnDownloadComplete();
  virtual void OnDocumentComplete(LPCSTR url);
  virtual void OnStatusTextChange(LPCSTR text);
  virtual void OnTitleChange(LPCSTR title);
  virtual void OnCommandStateChange(long command, BOOL enable);
  virtual void OnQuit();
  // Events a view binds by DISPID.
  virtual void OnFileDownload(VARIANT_BOOL* cancel);                               // 270
  virtual void OnWindowSetTop(long top);                                           // 265
  virtual void OnWindowSetLeft(long left);                                         // 264
  virtual void OnWindowSetHeight(long height);                                     // 267
  virtual void OnWindowSetWidth(long width);                                       // 266
  virtual void OnWindowSetResizable(VARIANT_BOOL resizable);                       // 262
  virtual void OnWindowClosing(VARIANT_BOOL isChildWindow, VARIANT_BOOL* cancel);  // 263

 protected:
  // Deletes the object (a view lives on the heap).
  void PostNcDestroy() override;
  void OnFrameChanged() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 public:
  class Engine;  // the engine behind the view; internal

 private:
  friend class Engine;
  void StartEngine();

  std::shared_ptr<Engine> engine_;
  HWND control_ = nullptr;  // the browser-control window
  // Settings held until (and also after) the engine starts.
  bool silent_ = false, offline_ = false, dropTarget_ = true, registerAsBrowser_ = false;
};
