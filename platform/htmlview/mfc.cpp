/*
 * Holds the bodies of the memory files, the archive and the window object. Each window handle maps
 * to a WindowState that holds its permanent object (set by Attach and erased by Detach) or a
 * temporary one made by FromHandle, plus the styles that Attach and ModifyStyle record. CMemFile
 * grows through the virtual Alloc, Realloc and Free, which CSharedFile overrides to use one locked
 * global block. CArchive collects bytes in a string: when storing, Flush hands them to the file,
 * and when loading, FillBuffer refills the string from the file. RouteMessage hands messages to
 * the permanent object and ends a window's life with Detach and then PostNcDestroy.
 */
#include "platform/htmlview/mfc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Styles here are only the values recorded by Attach and ModifyStyle; they are never read back
// from the window itself.
struct WindowState {
  CWnd* permanent = nullptr;
  std::unique_ptr<CWnd> temporary;
  DWORD style = 0;
  DWORD exStyle = 0;
};

// UI thread only, like the windows themselves. Never destroyed: window objects may still be
// torn down while the process ends.
std::unordered_map<HWND, WindowState>& windows() {
  static auto* map = new std::unordered_map<HWND, WindowState>;
  return *map;
}

// Temporary objects of handles whose window has gone are dropped on the next look-up.
void dropDeadTemporaries() {
  // Only entries without a permanent object are checked with IsWindow, so a permanent entry stays
  // until its object detaches.
  auto& map = windows();
  for (auto it = map.begin(); it != map.end();) {
    if (!it->second.permanent && !IsWindow(it->first))
      it = map.erase(it);
    else
      ++it;
  }
}

}  // namespace

// ---- CMemFile ---------------------------------------------------------------------------------

CMemFile::CMemFile(UINT growBytes) : growBytes_(growBytes), autoDelete_(true) {}

CMemFile::CMemFile(BYTE* buffer, UINT size, UINT growBytes) {
  Attach(buffer, size, growBytes);
}

CMemFile::~CMemFile() {
  Close();
}

void CMemFile::Attach(BYTE* buffer, UINT size, UINT growBytes) {
  // Closing first frees a buffer the file owned; attached memory is never freed by the file, since
  // autoDelete_ is false.
  Close();
  buffer_ = buffer;
  size_ = size;
  // An attached block that cannot grow holds data; one that can is an empty work area.
  length_ = growBytes == 0 ? size : 0;
  position_ = 0;
  growBytes_ = growBytes;
  autoDelete_ = false;
}

BYTE* CMemFile::Detach() {
  BYTE* b = buffer_;
  buffer_ = nullptr;
  size_ = length_ = position_ = 0;
  return b;
}

UINT CMemFile::Read(void* buffer, UINT count) {
  // Reads stop at length_, not size_: at length 10 and position 8, a request for 5 bytes gives 2.
  if (position_ >= length_ || count == 0) return 0;
  std::size_t n = std::min<std::size_t>(count, length_ - position_);
  std::memcpy(buffer, buffer_ + position_, n);
  position_ += n;
  return static_cast<UINT>(n);
}

void CMemFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  std::size_t end = position_ + count;
  // Growth comes before the copy, so a throwing GrowFile leaves the data and the position
  // unchanged.
  if (end > size_) GrowFile(end);
  std::memcpy(buffer_ + position_, buffer, count);
  position_ = end;
  length_ = std::max(length_, end);
}

void CMemFile::GrowFile(std::size_t newLength) {
  if (growBytes_ == 0) throw CFileException(CFileException::diskFull);
  // Rounds up to a whole number of steps: a length of 1500 with a step of 1024 gives 2048.
  std::size_t newSize = ((newLength + growBytes_ - 1) / growBytes_) * growBytes_;
  BYTE* grown = buffer_ ? Realloc(buffer_, newSize) : Alloc(newSize);
  // On failure buffer_ keeps the old block.
  if (!grown) throw CMemoryException();
  buffer_ = grown;
  size_ = newSize;
}

void CMemFile::Close() {
  // Only a buffer the file owns is freed; attached caller memory stays the caller's.
  if (autoDelete_ && buffer_) Free(buffer_);
  buffer_ = nullptr;
  size_ = length_ = position_ = 0;
}

BYTE* CMemFile::Alloc(std::size_t bytes) {
  return static_cast<BYTE*>(std::malloc(bytes));
}

BYTE* CMemFile::Realloc(BYTE* block, std::size_t bytes) {
  return static_cast<BYTE*>(std::realloc(block, bytes));
}

void CMemFile::Free(BYTE* block) {
  std::free(block);
}

// ---- CSharedFile ------------------------------------------------------------------------------

CSharedFile::CSharedFile(UINT allocFlags, UINT growBytes)
    : CMemFile(growBytes), allocFlags_(allocFlags) {}

// Closing here lets Free still reach this class; by the time ~CMemFile calls Close, buffer_ is
// already null, so CMemFile::Free is never given the global block.
CSharedFile::~CSharedFile() {
  Close();
}

BYTE* CSharedFile::Alloc(std::size_t bytes) {
  // memory_ keeps the handle, while buffer_ gets the locked address the base class writes through.
  memory_ = GlobalAlloc(allocFlags_, bytes);
  return memory_ ? static_cast<BYTE*>(GlobalLock(memory_)) : nullptr;
}

BYTE* CSharedFile::Realloc(BYTE*, std::size_t bytes) {
  // The block is unlocked so that GlobalReAlloc may move it; the new address comes from locking it
  // again.
  GlobalUnlock(memory_);
  HGLOBAL grown = GlobalReAlloc(memory_, bytes, allocFlags_);
  if (!grown) return nullptr;
  memory_ = grown;
  return static_cast<BYTE*>(GlobalLock(memory_));
}

// The pointer is ignored: the handle in memory_ is what gets unlocked and freed.
void CSharedFile::Free(BYTE*) {
  if (!memory_) return;
  GlobalUnlock(memory_);
  GlobalFree(memory_);
  memory_ = nullptr;
}

HGLOBAL CSharedFile::Detach() {
  HGLOBAL block = memory_;
  // Clearing memory_ first means the later Close in the destructor frees nothing, and the block
  // goes to the caller still locked.
  memory_ = nullptr;
  CMemFile::Detach();
  return block;
}

// ---- CArchive ---------------------------------------------------------------------------------

CArchive::CArchive(CFile* file, UINT mode, int bufferSize)
    : file_(file),
      mode_(mode),
      bufferCapacity_(static_cast<std::size_t>(std::max(bufferSize, 16))) {
  // The capacity is at least 16 bytes, so a bufferSize of 0 or below gives 16.
  buffer_.reserve(bufferCapacity_);
}

CArchive::~CArchive() {
  // Bytes stored but not flushed are dropped here, so a storing archive needs Close to reach its
  // file.
  Abort();
}

void CArchive::FillBuffer(UINT needed) {
  // Keep the unread rest, then read up to a full buffer.
  buffer_.erase(0, readPos_);
  readPos_ = 0;
  // Asking for at least `needed` lets a request larger than the capacity still be filled.
  std::size_t want = std::max<std::size_t>(bufferCapacity_, needed);
  while (buffer_.size() < want) {
    char chunk[512];
    UINT n = file_->Read(chunk, static_cast<UINT>(std::min(sizeof chunk, want - buffer_.size())));
    if (n == 0) break;
    buffer_.append(chunk, n);
  }
  if (buffer_.size() < needed) throw CArchiveException(CArchiveException::endOfFile);
}

UINT CArchive::Read(void* out, UINT count) {
  if (closed_ || !IsLoading()) throw CArchiveException(CArchiveException::writeOnly);
  // readPos_ never passes buffer_.size(), so this unsigned difference cannot wrap.
  if (buffer_.size() - readPos_ < count) {
    try {
      FillBuffer(count);
    } catch (const CArchiveException&) {
      // A plain Read gives what there is.
    }
  }
  std::size_t n = std::min<std::size_t>(count, buffer_.size() - readPos_);
  std::memcpy(out, buffer_.data() + readPos_, n);
  readPos_ += n;
  return static_cast<UINT>(n);
}

void CArchive::Write(const void* data, UINT count) {
  if (closed_ || !IsStoring()) throw CArchiveException(CArchiveException::readOnly);
  buffer_.append(static_cast<const char*>(data), count);
  // A single Write larger than the capacity goes to the file at once, in one piece.
  if (buffer_.size() >= bufferCapacity_) Flush();
}

CArchive& CArchive::operator<<(std::uint32_t v) {
  // Least significant byte first: 0x11223344 is written as 44 33 22 11.
  BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
  Write(b, 4);
  return *this;
}

CArchive& CArchive::operator<<(std::int32_t v) {
  return *this << static_cast<std::uint32_t>(v);
}

CArchive& CArchive::operator>>(std::uint32_t& v) {
  if (closed_ || !IsLoading()) throw CArchiveException(CArchiveException::writeOnly);
  // Unlike Read, a short file here lets the endOfFile exception through to the caller.
  if (buffer_.size() - readPos_ < 4) FillBuffer(4);
  const auto* b = reinterpret_cast<const BYTE*>(buffer_.data() + readPos_);
  v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
      std::uint32_t(b[3]) << 24;
  readPos_ += 4;
  return *this;
}

CArchive& CArchive::operator>>(std::int32_t& v) {
  std::uint32_t u = 0;
  *this >> u;
  v = static_cast<std::int32_t>(u);
  return *this;
}

void CArchive::Flush() {
  if (closed_ || !IsStoring() || buffer_.empty()) return;
  std::string pending;
  // The swap empties buffer_ before the file write, so a CFileException from the file leaves
  // nothing pending to write again.
  pending.swap(buffer_);
  file_->Write(pending.data(), static_cast<UINT>(pending.size()));
}

void CArchive::Close() {
  if (closed_) return;
  Flush();
  closed_ = true;
}

void CArchive::Abort() {
  // The file is not touched, and any buffered bytes are lost.
  buffer_.clear();
  closed_ = true;
}

// ---- CWnd -------------------------------------------------------------------------------------

CWnd::~CWnd() {
  Detach();
}

void CWnd::Attach(HWND hwnd, DWORD style, DWORD exStyle) {
  // operator[] creates the entry if needed and drops any temporary object the handle had.
  WindowState& s = windows()[hwnd];
  s.permanent = this;
  s.temporary.reset();
  s.style = style;
  s.exStyle = exStyle;
  m_hWnd = hwnd;
}

void CWnd::Detach() {
  if (!m_hWnd) return;
  auto& map = windows();
  auto it = map.find(m_hWnd);
  // An entry belonging to another object is left alone.
  if (it != map.end() && it->second.permanent == this) map.erase(it);
  m_hWnd = nullptr;
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  auto& map = windows();
  auto it = map.find(hwnd);
  return it == map.end() ? nullptr : it->second.permanent;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* w = FromHandlePermanent(hwnd)) return w;
  // Dead temporaries are swept only when a lookup has to create a new entry.
  dropDeadTemporaries();
  WindowState& s = windows()[hwnd];
  if (!s.temporary) {
    s.temporary = std::make_unique<CWnd>();
    s.temporary->m_hWnd = hwnd;
  }
  return s.temporary.get();
}

DWORD CWnd::GetStyle() const {
  auto it = windows().find(m_hWnd);
  return it == windows().end() ? 0 : it->second.style;
}

DWORD CWnd::GetExStyle() const {
  auto it = windows().find(m_hWnd);
  return it == windows().end() ? 0 : it->second.exStyle;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  if (!m_hWnd) return FALSE;
  // An unknown handle gets an entry here, starting from style 0.
  WindowState& s = windows()[m_hWnd];
  DWORD updated = (s.style & ~remove) | add;
  // No change returns FALSE without calling OnFrameChanged.
  if (updated == s.style) return FALSE;
  s.style = updated;
  // Any nonzero flags value triggers the call, and only a permanent object receives it.
  if (flags && s.permanent) s.permanent->OnFrameChanged();
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  if (!m_hWnd) return FALSE;
  WindowState& s = windows()[m_hWnd];
  DWORD updated = (s.exStyle & ~remove) | add;
  if (updated == s.exStyle) return FALSE;
  s.exStyle = updated;
  if (flags && s.permanent) s.permanent->OnFrameChanged();
  return TRUE;
}

CWnd* CWnd::GetWindow(UINT command) const {
  return FromHandle(::GetWindow(m_hWnd, command));
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessageA(m_hWnd, msg, wParam, lParam);
}

BOOL CWnd::RedrawWindow(const RECT* update, HRGN region, UINT flags) const {
  return ::RedrawWindow(m_hWnd, update, region, flags);
}

BOOL CWnd::DestroyWindow() {
  return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(m_hWnd, msg, wParam, lParam);
}

LRESULT CWnd::RouteMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWnd* w = FromHandlePermanent(hwnd);
  if (!w) return ::DefWindowProcA(hwnd, msg, wParam, lParam);
  // Detach comes before PostNcDestroy because PostNcDestroy may delete the object, as the view
  // does; w is not used after it, and WindowProc never sees WM_NCDESTROY.
  if (msg == WM_NCDESTROY) {
    w->Detach();
    w->PostNcDestroy();
    return 0;
  }
  return w->WindowProc(msg, wParam, lParam);
}
