// The component's own properties (indexes 0-36) and the editing queries behind them.

#include "browser/view_html.h"
#include "platform/codepage/codepage.h"

namespace {

// Copies the chosen ASCII name into a BSTR; an index outside 0..count-1 gives an empty BSTR, which
// is then passed on as the command.
BSTR CommandName(const char* const* names, int count, int index) {
  if (index < 0 || index >= count) return BSTR();
  std::string_view n = names[index];
  return BSTR(n.begin(), n.end());
}

// Positions follow the property indexes: font values are 22-24, text styles 25-31 and edit
// commands 32-36.
const char* const kFontValueCommands[] = {"FontSize", "ForeColor", "BackColor"};
const char* const kTextStyleCommands[] = {"Bold",        "Italic",    "Underline", "StrikeThrough",
                                          "Superscript", "Subscript", "OverWrite"};
const char* const kEditCommands[] = {"Paste", "Copy", "Cut", "Redo", "Undo"};

// Any nonzero BOOL becomes 1, so the runtime only ever sees 0 or 1.
inline std::int32_t asFlag(BOOL v) {
  return v ? 1 : 0;
}

CViewHtml* ViewOf(void* unit) {
  // The unit pointer the runtime passes is the CViewHtml itself.
  return static_cast<CViewHtml*>(unit);
}

}  // namespace

// ---- editing queries --------------------------------------------------------------------------

CString CViewHtml::QueryFontName() {
  // Stays empty when there is no document, the query fails or the answer is not a string; a string
  // answer is converted from wide text to GBK.
  CString result;
  LPHTMLDOCUMENT document = GetHtmlDocument();
  if (!document) return result;
  com::Variant value;
  if (document->queryCommandValue(u"FontName", &value) == S_OK &&
      value.kind() == com::Variant::Kind::String)
    result = CString(cp::wideToGbk(value.stringValue()));
  return result;
}

void CViewHtml::SetFontName(LPCSTR name) {
  // A null name is treated as empty text.
  com::Variant value(cp::gbkToWide(name ? name : ""));
  if (LPHTMLDOCUMENT document = GetHtmlDocument()) {
    VARIANT_BOOL done = VARIANT_FALSE;
    // The completion flag is ignored, and the command is run with its UI flag off.
    document->execCommand(u"FontName", VARIANT_FALSE, value, &done);
  }
}

// Reads edit mode from the document rather than from m_bEditMode; only a Bool answer can make it
// TRUE.
BOOL CViewHtml::QueryEditMode() {
  LPHTMLDOCUMENT document = GetHtmlDocument();
  if (!document) return FALSE;
  com::Variant value;
  if (document->queryCommandValue(u"EditMode", &value) == S_OK &&
      value.kind() == com::Variant::Kind::Bool)
    return value.boolValue() ? TRUE : FALSE;
  return FALSE;
}

// Index 0-2 selects FontSize, ForeColor or BackColor; a missing document or a non-integer answer
// gives 0.
std::int32_t CViewHtml::QueryFontValue(int index) {
  BSTR command = CommandName(kFontValueCommands, 3, index);
  LPHTMLDOCUMENT document = GetHtmlDocument();
  if (!document) return 0;
  com::Variant value;
  if (document->queryCommandValue(command, &value) == S_OK &&
      value.kind() == com::Variant::Kind::Int)
    return value.intValue();
  return 0;
}

void CViewHtml::SetFontValue(int index, std::int32_t value) {
  BSTR command = CommandName(kFontValueCommands, 3, index);
  com::Variant argument(value);
  if (LPHTMLDOCUMENT document = GetHtmlDocument()) {
    VARIANT_BOOL done = VARIANT_FALSE;
    document->execCommand(command, VARIANT_FALSE, argument, &done);
  }
}

// Index 0-6 selects Bold through OverWrite; only a Bool answer counts.
BOOL CViewHtml::QueryTextStyle(int index) {
  BSTR command = CommandName(kTextStyleCommands, 7, index);
  LPHTMLDOCUMENT document = GetHtmlDocument();
  if (!document) return FALSE;
  com::Variant value;
  if (document->queryCommandValue(command, &value) == S_OK &&
      value.kind() == com::Variant::Kind::Bool)
    return value.boolValue() ? TRUE : FALSE;
  return FALSE;
}

// Asks whether the command is currently enabled, not its value; a failed query counts as disabled.
BOOL CViewHtml::IsEditCommandEnabled(int index) {
  BSTR command = CommandName(kEditCommands, 5, index);
  LPHTMLDOCUMENT document = GetHtmlDocument();
  if (!document) return FALSE;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (document->queryCommandEnabled(command, &enabled) != S_OK) return FALSE;
  return enabled ? TRUE : FALSE;
}

LRESULT CViewHtml::SendBrowserCommand(UINT commandId) {
  // View -> browser control -> its document host -> the document window.
  CWnd* control = GetWindow(GW_CHILD);
  if (!control) return 0;
  CWnd* host = control->GetWindow(GW_CHILD);
  if (!host) return 0;
  CWnd* document = host->GetWindow(GW_CHILD);
  if (!document) return 0;
  // The low word keeps only the command id's low 16 bits. The high word 1 is WM_COMMAND's
  // accelerator source code, and lParam is the document window's own handle.
  WPARAM wParam = (commandId & 0xFFFF) | (WPARAM{1} << 16);
  return document->SendMessage(WM_COMMAND, wParam, reinterpret_cast<LPARAM>(document->m_hWnd));
}

// ---- interface operations ---------------------------------------------------------------------

std::int32_t IsBrowserPropertyUsable(void* unit, std::int32_t) {
  // Every property counts as usable whenever a unit exists; the index is ignored.
  return unit ? 1 : 0;
}

HGLOBAL GetBrowserPropertyBlob(void* unit) {
  CViewHtml* view = ViewOf(unit);
  // The blob is built from the stored settings, not from the live browser.
  return view ? SavePropertyBlob(view->m_propData) : nullptr;
}

std::int32_t GetBrowserProperty(void* unit, std::int32_t index, gui::lib::PropertyValue* value) {
  CViewHtml* view = ViewOf(unit);
  // Outside 0-36 the call returns 0. Otherwise it returns 1 even when the underlying query fails
  // and yields a default.
  if (!view || !value || index < 0 || index > 36) return 0;
  BrowserPropertyData& data = view->m_propData;
  switch (index) {
    case 0:
      // BorderStyle comes from the stored settings alone.
      value->intValue = data.borderStyle;
      break;
    // The stored settings read the browser, and the browser's answer becomes the stored value.
    case 1:
      value->boolValue = data.silent = asFlag(view->GetSilent());
      break;
    case 2:
      value->boolValue = data.offline = asFlag(view->GetOffline());
      break;
    case 3:
      value->boolValue = data.registerAsDropTarget = asFlag(view->GetRegisterAsDropTarget());
      break;
    case 4:
      value->boolValue = data.registerAsBrowser = asFlag(view->GetRegisterAsBrowser());
      break;
    case 5:
      value->boolValue = asFlag(view->GetAddressBar());
      break;
    case 6:
      value->boolValue = asFlag(view->GetFullScreen());
      break;
    case 7:
      value->boolValue = asFlag(view->GetMenuBar());
      break;
    case 8:
      // Leaves *value untouched yet still reports success.
      break;  // HiddenFlag: no value
    case 9:
      value->boolValue = asFlag(view->GetStatusBar());
      break;
    case 10:
      value->boolValue = asFlag(view->GetTheaterMode());
      break;
    case 11:
      value->boolValue = asFlag(view->GetToolBar());
      break;
    case 12:
      value->boolValue = asFlag(view->GetVisible());
      break;
    case 13:
      value->boolValue = asFlag(view->GetBusy());
      break;
    case 14:
      value->boolValue = asFlag(view->GetTopLevelContainer());
      break;
    case 15:
      value->intValue = static_cast<std::int32_t>(view->GetReadyState());
      break;
    case 16:
      // value->text points into the member, so it stays valid until this property is read again or
      // the view goes away.
      view->m_strFullName = view->GetFullName();
      value->text = view->m_strFullName.GetString();
      break;
    case 17:
      view->m_strLocationURL = view->GetLocationURL();
      value->text = view->m_strLocationURL.GetString();
      break;
    case 18:
      view->m_strLocationName = view->GetLocationName();
      value->text = view->m_strLocationName.GetString();
      break;
    case 19:
      view->m_strType = view->GetType();
      value->text = view->m_strType.GetString();
      break;
    case 20:
      value->boolValue = asFlag(view->QueryEditMode());
      break;
    case 21:
      // Kept in a member like 16-19, so no block is left for the runtime to free.
      view->m_strFontName = view->QueryFontName();
      // An empty font name is reported as null rather than as empty text.
      value->text = view->m_strFontName.IsEmpty() ? nullptr : view->m_strFontName.GetString();
      break;
    case 22:
    case 23:
    case 24:
      // 22 reads FontSize, 23 ForeColor and 24 BackColor.
      value->intValue = view->QueryFontValue(index - 22);
      break;
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
      // 25 reads Bold and so on, up to 31 for OverWrite.
      value->boolValue = asFlag(view->QueryTextStyle(index - 25));
      break;
    default:  // 32-36
      // 32 asks about Paste and so on, up to 36 for Undo.
      value->boolValue = asFlag(view->IsEditCommandEnabled(index - 32));
      break;
  }
  return 1;
}

std::int32_t SetBrowserProperty(void* unit, std::int32_t index, gui::lib::PropertyValue* value,
                                const char** tip) {
  CViewHtml* view = ViewOf(unit);
  // A null view returns before tip is touched; otherwise tip is cleared first.
  if (!view) return 0;
  if (tip) *tip = nullptr;
  if (!value) return 0;
  BrowserPropertyData& data = view->m_propData;
  // Any nonzero value turns on the browser flag.
  auto put = [](std::int32_t v) { return v ? VARIANT_TRUE : VARIANT_FALSE; };
  switch (index) {
    case 0:
      data.borderStyle = value->intValue;
      // The value is stored before it is applied, so a blob saved later carries it.
      ApplyBorderStyle(view, data.borderStyle);
      break;
    case 1:
      data.silent = value->boolValue;
      view->SetSilent(put(data.silent));
      break;
    case 2:
      data.offline = value->boolValue;
      view->SetOffline(put(data.offline));
      break;
    case 3:
      data.registerAsDropTarget = value->boolValue;
      view->SetRegisterAsDropTarget(put(data.registerAsDropTarget));
      break;
    case 4:
      data.registerAsBrowser = value->boolValue;
      view->SetRegisterAsBrowser(put(data.registerAsBrowser));
      break;
    case 20:
      // Only the command sent follows m_bEditMode; reading index 20 asks the document instead.
      view->m_bEditMode = value->boolValue;
      view->SendBrowserCommand(view->m_bEditMode ? IDM_EDITMODE : IDM_BROWSEMODE);
      break;
    case 21:
      view->SetFontName(value->text);
      break;
    case 22:
    case 23:
    case 24:
      view->SetFontValue(index - 22, value->intValue);
      break;
    default:
      break;  // read-only
  }
  // Returns 0 on every path, including a successful set.
  return 0;
}
