#pragma once
// The web-browser component: its view class, stored settings and the calls it makes to the GUI
// runtime. The runtime reaches it through the entry points of browser.h.

#include <cstdint>
#include <initializer_list>

#include "platform/gui/library.h"
#include "platform/htmlview/htmlview.h"

// ---- the runtime's side ----------------------------------------------------------------------

// Calls the runtime's notify callback; 0 while none is stored.
std::intptr_t NotifyRuntime(std::int32_t code, std::intptr_t param1, std::intptr_t param2);
void SetRuntimeCallback(gui::lib::NotifyCallback callback);

class CViewHtml;
// The view of a component address (window id, unit id), through code 2007.
CViewHtml* GetUnitObject(std::int32_t windowId, std::int32_t unitId);
// A copy of `text` in a block of the runtime's heap (code 2024); null for no or an empty text.
char* CopyTextToRuntime(const char* text);

// ---- stored settings --------------------------------------------------------------------------

struct BrowserPropertyData {
  virtual ~BrowserPropertyData() = default;
  // The defaults; the border style stays as it is (0 for a new component).
  virtual int Reset();
  // 1 on success, 0 on failure (a version above 1, or a block that ends early).
  virtual int Serialize(CArchive& archive);

  std::int32_t borderStyle = 0;
  std::int32_t silent = 0;
  std::int32_t offline = 0;
  std::int32_t registerAsDropTarget = 1;
  std::int32_t registerAsBrowser = 0;
};

inline constexpr std::uint32_t kSettingsVersion = 1;
inline constexpr std::int32_t kSettingsBlockSize = 24;

// Reads a settings block in place (never copied); no data is success with the defaults.
int LoadPropertyBlob(BrowserPropertyData& data, const BYTE* block, std::int32_t size);
// The 24-byte block in a movable global memory block the caller owns; null on failure.
HGLOBAL SavePropertyBlob(BrowserPropertyData& data);

// Border styles 0-5 (none, client edge, modal frame, static edge, client edge and modal frame,
// plain border); any other value has no edge.
void ApplyBorderStyle(CViewHtml* view, std::int32_t style);

// ---- the view ---------------------------------------------------------------------------------

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CViewHtml* (*m_pfnCreateObject)();
};

inline constexpr UINT WM_GETOBJECTPOINTER = WM_APP + 2;

// Event indexes of the component.
enum BrowserEvent : std::int32_t {
  kEventBeforeNavigate = 0,
  kEventNewWindow = 1,
  kEventNavigateComplete = 2,
  kEventDownloadBegin = 3,
  kEventProgressChange = 4,
  kEventDownloadComplete = 5,
  kEventDocumentComplete = 6,
  kEventStatusTextChange = 7,
  kEventTitleChange = 8,
  kEventCommandStateChange = 9,
  kEventWindowSetTop = 10,
  kEventWindowSetLeft = 11,
  kEventWindowSetHeight = 12,
  kEventWindowSetWidth = 13,
  kEventWindowSetResizable = 14,
  kEventWindowClosing = 15,
  kEventDocumentClick = 16,
  kEventDocumentContextMenu = 17,
};

class CViewHtml : public CHtmlView, public IHTMLDocumentEvents2 {
 public:
  CViewHtml();
  ~CViewHtml() override;
  static CViewHtml* CreateObject();
  static const CRuntimeClass classCViewHtml;
  virtual const CRuntimeClass* GetRuntimeClass() const;

  DWORD m_dwFormId = 0;
  DWORD m_dwUnitId = 0;
  BrowserPropertyData m_propData;
  CString m_strFullName;
  CString m_strLocationURL;
  CString m_strLocationName;
  CString m_strType;
  CString m_strFontName;  // the last FontName read, handed to the runtime
  LPHTMLDOCUMENT m_pDocument;
  BOOL m_bEditMode = FALSE;
  BOOL m_bDocEventsAdvised = FALSE;
  DWORD m_dwDocEventsCookie = 0;

  // Editing queries and commands on the current document (UI thread).
  CString QueryFontName();
  void SetFontName(LPCSTR name);
  BOOL QueryEditMode();
  std::int32_t QueryFontValue(int index);
  void SetFontValue(int index, std::int32_t value);
  BOOL QueryTextStyle(int index);
  BOOL IsEditCommandEnabled(int index);
  // WM_COMMAND with the id to the document window; 0 when it is missing.
  LRESULT SendBrowserCommand(UINT commandId);

  // Browser events.
  void OnBeforeNavigate2(LPCSTR url, DWORD flags, LPCSTR targetFrame,
                         const std::vector<BYTE>& postedData, LPCSTR headers,
                         VARIANT_BOOL* cancel) override;
  void OnNewWindow2(void** dispatchSlot, VARIANT_BOOL* cancel) override;
  void OnNavigateComplete2(LPCSTR url) override;
  void OnDownloadBegin() override;
  void OnProgressChange(long progress, long progressMax) override;
  void OnDownloadComplete() override;
  void OnDocumentComplete(LPCSTR url) override;
  void OnStatusTextChange(LPCSTR text) override;
  void OnTitleChange(LPCSTR title) override;
  void OnCommandStateChange(long command, BOOL enable) override;
  void OnQuit() override;
  // The event-sink map's handlers.
  void OnFileDownload(VARIANT_BOOL* cancel) override;
  void OnWindowSetTop(long top) override;
  void OnWindowSetLeft(long left) override;
  void OnWindowSetHeight(long height) override;
  void OnWindowSetWidth(long width) override;
  void OnWindowSetResizable(VARIANT_BOOL resizable) override;
  void OnWindowClosing(VARIANT_BOOL isChildWindow, VARIANT_BOOL* cancel) override;

  // The document events (the dispatch map): the result goes back to the document.
  BOOL OnDocumentClick(IHTMLEventObj* event);
  BOOL OnDocumentContextMenu(IHTMLEventObj* event);
  bool InvokeDocumentEvent(DISPID dispid, IHTMLEventObj* event) override;

  // The message map.
  LRESULT OnGetObjectPointer(WPARAM wParam, LPARAM lParam);
  BOOL OnEraseBkgnd();

 protected:
  void PostNcDestroy() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Arg {
    std::int64_t value;
    bool byRef;
  };
  // Fires an event with a zeroed record; the notify result. `record` receives the record after
  // the runtime has filled its return fields.
  std::intptr_t FireEvent(BrowserEvent index, std::initializer_list<Arg> args,
                          gui::lib::TypedEventRecord* record = nullptr);
  std::intptr_t FireTextEvent(BrowserEvent index, LPCSTR text);
  BOOL FireDocumentEvent(BrowserEvent index, IHTMLEventObj* event);
};

// The component's interface operations (codes 1, 2, 4, 5, 6).
void* CreateBrowserUnit(const std::uint8_t* data, std::int32_t size, std::uint32_t style,
                        HWND parentWindow, std::uint32_t childId, HMENU menu, std::int32_t x,
                        std::int32_t y, std::int32_t width, std::int32_t height,
                        std::int32_t windowId, std::int32_t unitId, HWND designWindow,
                        std::int32_t designMode);
std::int32_t IsBrowserPropertyUsable(void* unit, std::int32_t index);
std::int32_t SetBrowserProperty(void* unit, std::int32_t index, gui::lib::PropertyValue* value,
                                const char** tip);
HGLOBAL GetBrowserPropertyBlob(void* unit);
std::int32_t GetBrowserProperty(void* unit, std::int32_t index, gui::lib::PropertyValue* value);
