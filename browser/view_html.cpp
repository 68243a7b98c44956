/*
 * Implements the web-browser component that the GUI runtime hosts. CreateBrowserUnit builds a
 * CViewHtml, loads its stored settings and applies them to the new window. The view then turns
 * browser and document events into records and passes them to the runtime through the single
 * notify callback stored by SetRuntimeCallback. Each record carries the component's window and
 * unit ids and its arguments, either as values or as addresses of locals. For document click and
 * context-menu events, the runtime's return value decides the result given back to the document.
 * Settings travel as a versioned archive block, and the runtime is told when a unit's window is
 * gone.
 */
#include "browser/view_html.h"

#include <cstring>

namespace {

gui::lib::NotifyCallback gNotify = nullptr;  // written once by message 1, before any component

// Turns a pointer into the integer form used by the notify callback's parameters and by event
// arguments.
inline std::intptr_t addressOf(const void* p) {
  return reinterpret_cast<std::intptr_t>(p);
}

}  // namespace

// ---- the runtime's side ----------------------------------------------------------------------

void SetRuntimeCallback(gui::lib::NotifyCallback callback) {
  gNotify = callback;
}

std::intptr_t NotifyRuntime(std::int32_t code, std::intptr_t param1, std::intptr_t param2) {
  // Returns 0 while no callback has been stored, so calls made before SetRuntimeCallback do
  // nothing.
  return gNotify ? gNotify(code, param1, param2) : 0;
}

CViewHtml* GetUnitObject(std::int32_t windowId, std::int32_t unitId) {
  // The runtime answers with the view's address as an integer, which is taken as a CViewHtml
  // pointer; a 0 answer, including the no-callback case, gives null.
  return reinterpret_cast<CViewHtml*>(NotifyRuntime(gui::lib::kNotifyGetUnit, windowId, unitId));
}

char* CopyTextToRuntime(const char* text) {
  // Null and empty text return null without asking the runtime for memory.
  if (!text || !*text) return nullptr;
  std::size_t length = std::strlen(text);
  // The runtime is asked for the length plus one byte so the terminator fits, e.g. 4 bytes for
  // "abc"; the terminator is copied too.
  auto* block = reinterpret_cast<char*>(
      NotifyRuntime(gui::lib::kNotifyAllocate, static_cast<std::intptr_t>(length + 1), 0));
  if (!block) return nullptr;
  std::memcpy(block, text, length + 1);
  return block;
}

// ---- stored settings --------------------------------------------------------------------------

int BrowserPropertyData::Reset() {
  // Leaves borderStyle untouched, so a reset keeps whatever border style the object already had.
  silent = 0;
  offline = 0;
  registerAsDropTarget = 1;
  registerAsBrowser = 0;
  return 0;
}

int BrowserPropertyData::Serialize(CArchive& archive) {
  try {
    if (archive.IsLoading()) {
      // Resets first, so a block that is refused or stops early leaves defaults rather than
      // earlier values.
      Reset();
      std::uint32_t version = 0;
      archive >> version;
      // A version newer than this code writes is refused with 0, and the defaults are kept.
      if (version > kSettingsVersion) return 0;
      // The field order must match the store branch: five 4-byte fields after the 4-byte version
      // make the 24-byte block of version 1.
      archive >> borderStyle >> silent >> offline >> registerAsDropTarget >> registerAsBrowser;
    } else {
      archive << kSettingsVersion << borderStyle << silent << offline << registerAsDropTarget
              << registerAsBrowser;
    }
    return 1;
  } catch (const CException&) {
    return 0;
  }
}

int LoadPropertyBlob(BrowserPropertyData& data, const BYTE* block, std::int32_t size) {
  data.Reset();
  // A null block or a non-positive size counts as success with the defaults.
  if (!block || size <= 0) return 1;
  // Read in place: the archive never writes to a loading file.
  CMemFile file(const_cast<BYTE*>(block), static_cast<UINT>(size));
  CArchive archive(&file, CArchive::load, 4096);
  return data.Serialize(archive);
}

HGLOBAL SavePropertyBlob(BrowserPropertyData& data) {
  constexpr UINT kFlags = GMEM_MOVEABLE | GMEM_DDESHARE;
  try {
    // The shared file grows in 4096-byte steps, so its memory block is usually larger than the
    // data written.
    CSharedFile file(kFlags, 4096);
    CArchive archive(&file, CArchive::store, 4096);
    // On failure the archive is aborted and the file closed, and nothing is returned.
    if (data.Serialize(archive) != 1) {
      archive.Abort();
      file.Close();
      return nullptr;
    }
    // Flushes the archive's buffer into the file before the length is read, so GetLength counts
    // every byte written.
    archive.Flush();
    auto length = static_cast<SIZE_T>(file.GetLength());
    // Detach hands the global block to this function, which must free it on any later failure.
    HGLOBAL block = file.Detach();
    if (!block) return nullptr;
    GlobalUnlock(block);
    // Shrinks the block to the bytes written, e.g. 24 bytes for version 1 out of a 4096-byte
    // allocation.
    HGLOBAL shrunk = GlobalReAlloc(block, length, kFlags);
    if (!shrunk) {
      // When shrinking fails, the original block is freed so the caller never owns a partial
      // result.
      GlobalFree(block);
      return nullptr;
    }
    return shrunk;
  } catch (const CException&) {
    return nullptr;
  }
}

void ApplyBorderStyle(CViewHtml* view, std::int32_t style) {
  if (!view) return;
  DWORD exStyle = 0, windowStyle = 0;
  // Picks the bits to set: style 4 sets both client edge and modal frame, and style 5 sets a plain
  // border with no extended edge.
  switch (style) {
    case 1:
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case 2:
      exStyle = WS_EX_DLGMODALFRAME;
      break;
    case 3:
      exStyle = WS_EX_STATICEDGE;
      break;
    case 4:
      exStyle = WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME;
      break;
    case 5:
      windowStyle = WS_BORDER;
      break;
    default:
      break;
  }
  // SWP_FRAMECHANGED makes the window recompute its non-client area, so the new edge shows without
  // a move or resize.
  constexpr UINT kFlags =
      SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
  // All three edge bits are cleared before the chosen ones are set, so a change from style 1 to
  // style 3 removes the client edge.
  view->ModifyStyleEx(WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME | WS_EX_STATICEDGE, exStyle, kFlags);
  view->ModifyStyle(WS_BORDER, windowStyle, kFlags);
}

// ---- CViewHtml --------------------------------------------------------------------------------

const CRuntimeClass CViewHtml::classCViewHtml = {"CViewHtml", sizeof(CViewHtml), 0xFFFF,
                                                 &CViewHtml::CreateObject};

CViewHtml::CViewHtml() = default;

CViewHtml::~CViewHtml() {
  // The document event sink is disconnected with the stored cookie only when Advise succeeded.
  if (m_pDocument) {
    if (m_bDocEventsAdvised) m_pDocument->Unadvise(m_dwDocEventsCookie);
    m_pDocument.reset();
  }
}

CViewHtml* CViewHtml::CreateObject() {
  return new CViewHtml;
}

const CRuntimeClass* CViewHtml::GetRuntimeClass() const {
  return &classCViewHtml;
}

void CViewHtml::PostNcDestroy() {
  // The ids are copied first because the base call deletes this object; the notification
  // afterwards uses only the copies.
  DWORD formId = m_dwFormId, unitId = m_dwUnitId;
  CHtmlView::PostNcDestroy();  // deletes the object
  NotifyRuntime(gui::lib::kNotifyUnitGone, static_cast<std::int32_t>(formId),
                static_cast<std::int32_t>(unitId));
}

LRESULT CViewHtml::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // Answers with this object's address, so a holder of the window handle can reach the view.
    case WM_GETOBJECTPOINTER:
      return OnGetObjectPointer(wParam, lParam);
    case WM_ERASEBKGND:
      // Reports the background as erased without painting anything.
      return OnEraseBkgnd();
    default:
      return CHtmlView::WindowProc(msg, wParam, lParam);
  }
}

LRESULT CViewHtml::OnGetObjectPointer(WPARAM, LPARAM) {
  return addressOf(this);
}

BOOL CViewHtml::OnEraseBkgnd() {
  return TRUE;
}

std::intptr_t CViewHtml::FireEvent(BrowserEvent index, std::initializer_list<Arg> args,
                                   gui::lib::TypedEventRecord* record) {
  // A local record is used when the caller does not want the filled record back.
  gui::lib::TypedEventRecord local;
  gui::lib::TypedEventRecord& r = record ? *record : local;
  // Zeroed so that fields the runtime leaves unset, such as the return flag, read as 0.
  std::memset(&r, 0, sizeof r);
  r.windowId = static_cast<std::int32_t>(m_dwFormId);
  r.unitId = static_cast<std::int32_t>(m_dwUnitId);
  r.eventIndex = index;
  r.argCount = static_cast<std::int32_t>(args.size());
  int i = 0;
  for (const Arg& a : args) {
    r.args[i].value = a.value;
    // State 1 marks an argument whose value is the address of a variable rather than the value
    // itself.
    r.args[i].state = a.byRef ? 1 : 0;
    ++i;
  }
  // The record's address is the first parameter; the result is whatever the callback returns, or 0
  // with no callback.
  return NotifyRuntime(gui::lib::kNotifyEvent, addressOf(&r), 0);
}

std::intptr_t CViewHtml::FireTextEvent(BrowserEvent index, LPCSTR text) {
  // Null becomes an empty string, so the runtime always receives the address of a valid string
  // pointer.
  const char* variable = text ? text : "";
  return FireEvent(index, {{addressOf(&variable), true}});
}

BOOL CViewHtml::FireDocumentEvent(BrowserEvent index, IHTMLEventObj* event) {
  IHTMLEventObj* slot = event;
  IHTMLEventObj** variable = &slot;
  gui::lib::TypedEventRecord record;
  std::intptr_t delivered = FireEvent(index, {{addressOf(&variable), true}}, &record);
  // Returns FALSE only when the runtime handled the event, set the return flag and returned 0;
  // every other outcome gives TRUE.
  if (delivered && record.hasReturn == 1 && static_cast<std::int32_t>(record.returnValue) == 0)
    return FALSE;
  return TRUE;
}

void CViewHtml::OnBeforeNavigate2(LPCSTR url, DWORD flags, LPCSTR targetFrame,
                                  const std::vector<BYTE>& postedData, LPCSTR headers,
                                  VARIANT_BOOL* cancel) {
  // Null strings become empty, so each by-reference argument points at a valid string.
  const char* urlText = url ? url : "";
  const char* frameText = targetFrame ? targetFrame : "";
  const char* headerText = headers ? headers : "";
  // Arguments in order: URL, flags, target frame, posted-data address (0 when empty) and size,
  // headers, and the cancel flag's address; the runtime runs before the base class sees cancel.
  FireEvent(kEventBeforeNavigate, {{addressOf(&urlText), true},
                                   {static_cast<std::int32_t>(flags), false},
                                   {addressOf(&frameText), true},
                                   {postedData.empty() ? 0 : addressOf(postedData.data()), false},
                                   {static_cast<std::int32_t>(postedData.size()), false},
                                   {addressOf(&headerText), true},
                                   {addressOf(cancel), false}});
  CHtmlView::OnBeforeNavigate2(url, flags, targetFrame, postedData, headers, cancel);
}

void CViewHtml::OnNewWindow2(void** dispatchSlot, VARIANT_BOOL* cancel) {
  // The slot pointer is copied into a local whose address becomes the by-reference argument;
  // cancel goes by address as a plain value.
  void** variable = dispatchSlot;
  FireEvent(kEventNewWindow, {{addressOf(&variable), true}, {addressOf(cancel), false}});
  CHtmlView::OnNewWindow2(dispatchSlot, cancel);
}

void CViewHtml::OnNavigateComplete2(LPCSTR url) {
  FireTextEvent(kEventNavigateComplete, url);
  CHtmlView::OnNavigateComplete2(url);
}

void CViewHtml::OnDownloadBegin() {
  FireEvent(kEventDownloadBegin, {});
  CHtmlView::OnDownloadBegin();
}

void CViewHtml::OnProgressChange(long progress, long progressMax) {
  FireEvent(kEventProgressChange, {{static_cast<std::int32_t>(progress), false},
                                   {static_cast<std::int32_t>(progressMax), false}});
  CHtmlView::OnProgressChange(progress, progressMax);
}

void CViewHtml::OnDownloadComplete() {
  FireEvent(kEventDownloadComplete, {});
  CHtmlView::OnDownloadComplete();
}

void CViewHtml::OnDocumentComplete(LPCSTR url) {
  // The document events are connected once: to the first document that accepts them.
  if (!m_bDocEventsAdvised) {
    // Reached again on each completion until Advise succeeds, and the edit-mode command is sent on
    // each such pass.
    m_pDocument = GetHtmlDocument();
    if (m_pDocument) {
      DWORD cookie = 0;
      HRESULT hr = m_pDocument->Advise(this, &cookie);
      m_dwDocEventsCookie = cookie;
      // Only S_OK counts as connected, so the destructor unadvises only a cookie from a successful
      // Advise.
      m_bDocEventsAdvised = hr == S_OK;
    }
    if (m_bEditMode) SendBrowserCommand(IDM_EDITMODE);
  }
  FireTextEvent(kEventDocumentComplete, url);
  CHtmlView::OnDocumentComplete(url);
}

void CViewHtml::OnStatusTextChange(LPCSTR text) {
  FireTextEvent(kEventStatusTextChange, text);
  CHtmlView::OnStatusTextChange(text);
}

void CViewHtml::OnTitleChange(LPCSTR title) {
  FireTextEvent(kEventTitleChange, title);
  CHtmlView::OnTitleChange(title);
}

void CViewHtml::OnCommandStateChange(long command, BOOL enable) {
  FireEvent(kEventCommandStateChange,
            {{static_cast<std::int32_t>(command), false}, {enable ? 1 : 0, false}});
  CHtmlView::OnCommandStateChange(command, enable);
}

void CViewHtml::OnQuit() {
  CHtmlView::OnQuit();
}

void CViewHtml::OnFileDownload(VARIANT_BOOL*) {
  // The browser's own download handling goes on.
}

void CViewHtml::OnWindowSetTop(long top) {
  FireEvent(kEventWindowSetTop, {{static_cast<std::int32_t>(top), false}});
}

void CViewHtml::OnWindowSetLeft(long left) {
  // Repaints the window at once, background included, before the event fires.
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  FireEvent(kEventWindowSetLeft, {{static_cast<std::int32_t>(left), false}});
}

void CViewHtml::OnWindowSetHeight(long height) {
  FireEvent(kEventWindowSetHeight, {{static_cast<std::int32_t>(height), false}});
}

void CViewHtml::OnWindowSetWidth(long width) {
  FireEvent(kEventWindowSetWidth, {{static_cast<std::int32_t>(width), false}});
}

void CViewHtml::OnWindowSetResizable(VARIANT_BOOL resizable) {
  FireEvent(kEventWindowSetResizable, {{resizable ? 1 : 0, false}});
}

void CViewHtml::OnWindowClosing(VARIANT_BOOL isChildWindow, VARIANT_BOOL* cancel) {
  // Normalises any nonzero cancel value to VARIANT_TRUE before the runtime sees it.
  if (cancel && *cancel) *cancel = VARIANT_TRUE;
  FireEvent(kEventWindowClosing, {{isChildWindow ? 1 : 0, false}, {addressOf(cancel), false}});
}

BOOL CViewHtml::OnDocumentClick(IHTMLEventObj* event) {
  return FireDocumentEvent(kEventDocumentClick, event);
}

BOOL CViewHtml::OnDocumentContextMenu(IHTMLEventObj* event) {
  return FireDocumentEvent(kEventDocumentContextMenu, event);
}

bool CViewHtml::InvokeDocumentEvent(DISPID dispid, IHTMLEventObj* event) {
  struct Entry {
    const char* name;
    DISPID dispid;
    BOOL (CViewHtml::*handler)(IHTMLEventObj*);
  };
  // oncontrolselect shares the click handler, so it fires the click event index.
  static const Entry kDispatchMap[] = {
      {"oncontextmenu", DISPID_HTMLDOCUMENTEVENTS2_ONCONTEXTMENU,
       &CViewHtml::OnDocumentContextMenu},
      {"onclick", DISPID_HTMLDOCUMENTEVENTS2_ONCLICK, &CViewHtml::OnDocumentClick},
      {"oncontrolselect", DISPID_HTMLDOCUMENTEVENTS2_ONCONTROLSELECT, &CViewHtml::OnDocumentClick},
  };
  // Returns the first matching handler's result; a dispid not in the table gives true.
  for (const Entry& e : kDispatchMap)
    if (e.dispid == dispid) return (this->*e.handler)(event) != FALSE;
  return true;
}

// ---- creation ---------------------------------------------------------------------------------

void* CreateBrowserUnit(const std::uint8_t* data, std::int32_t size, std::uint32_t style,
                        HWND parentWindow, std::uint32_t childId, HMENU, std::int32_t x,
                        std::int32_t y, std::int32_t width, std::int32_t height,
                        std::int32_t windowId, std::int32_t unitId, HWND, std::int32_t) {
  CViewHtml* view = CViewHtml::CreateObject();
  view->m_dwFormId = static_cast<DWORD>(windowId);
  view->m_dwUnitId = static_cast<DWORD>(unitId);
  // Deleted directly, since no window exists yet that could delete it through PostNcDestroy.
  if (!LoadPropertyBlob(view->m_propData, data, size)) {
    delete view;
    return nullptr;
  }
  // Width and height become right and bottom, e.g. x 10 with width 200 gives right 210.
  RECT rect{x, y, x + width, y + height};
  if (!view->Create(nullptr, nullptr, style, rect, CWnd::FromHandle(parentWindow), childId))
    return nullptr;  // PostNcDestroy has deleted the view
  // The stored settings are applied only after Create succeeds, because they act on the window and
  // the browser control.
  ApplyBorderStyle(view, view->m_propData.borderStyle);
  view->SetSilent(view->m_propData.silent ? VARIANT_TRUE : VARIANT_FALSE);
  view->SetOffline(view->m_propData.offline ? VARIANT_TRUE : VARIANT_FALSE);
  view->SetRegisterAsDropTarget(view->m_propData.registerAsDropTarget ? VARIANT_TRUE
                                                                      : VARIANT_FALSE);
  view->SetRegisterAsBrowser(view->m_propData.registerAsBrowser ? VARIANT_TRUE : VARIANT_FALSE);
  return static_cast<void*>(view);
}
