#pragma once
// The few MFC classes the browser view uses: a text class, exceptions, memory files (one over
// caller bytes, one over a movable global block), the archive that reads and writes them, and a
// window object with style changes.
//
// Exceptions are C++ exceptions derived from CException (thrown by value, caught by reference);
// nothing else in the program sees them.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/win32/win32.h"

using BYTE = std::uint8_t;
using UINT_PTR = std::uintptr_t;
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// SetWindowPos flags, as ModifyStyle takes them.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;

// A GBK text.
class CString {
 public:
  CString() = default;
  CString(const char* s) : s_(s ? s : "") {}
  CString(std::string s) : s_(std::move(s)) {}
  const char* GetString() const { return s_.c_str(); }
  operator const char*() const { return s_.c_str(); }
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const std::string& str() const { return s_; }
  bool operator==(const CString&) const = default;

 private:
  std::string s_;
};

class CException {
 public:
  virtual ~CException() = default;
};

class CArchiveException : public CException {
 public:
  enum Cause { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass };
  explicit CArchiveException(Cause cause) : m_cause(cause) {}
  Cause m_cause;
};

class CFileException : public CException {
 public:
  enum Cause { none, genericException, diskFull, endOfFile };
  explicit CFileException(Cause cause) : m_cause(cause) {}
  Cause m_cause;
};

class CMemoryException : public CException {};

class CFile {
 public:
  virtual ~CFile() = default;
  // Bytes read (fewer at the end of the data).
  virtual UINT Read(void* buffer, UINT count) = 0;
  // Throws CFileException when the file cannot grow.
  virtual void Write(const void* buffer, UINT count) = 0;
  virtual std::uint64_t GetLength() const = 0;
  virtual void Close() {}
};

// A file in memory. Attached bytes are read and written in place; a growth step of 0 means the
// file never grows (writing past its end throws).
class CMemFile : public CFile {
 public:
  explicit CMemFile(UINT growBytes = 1024);
  CMemFile(BYTE* buffer, UINT size, UINT growBytes = 0);
  ~CMemFile() override;
  CMemFile(const CMemFile&) = delete;
  CMemFile& operator=(const CMemFile&) = delete;

  void Attach(BYTE* buffer, UINT size, UINT growBytes = 0);
  // The memory, now the caller's; the file is empty afterwards.
  BYTE* Detach();

  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  std::uint64_t GetLength() const override { return length_; }
  void Close() override;

 protected:
  // Memory management of the growing forms.
  virtual BYTE* Alloc(std::size_t bytes);
  virtual BYTE* Realloc(BYTE* block, std::size_t bytes);
  virtual void Free(BYTE* block);
  void GrowFile(std::size_t newLength);

  BYTE* buffer_ = nullptr;
  std::size_t size_ = 0;      // bytes available
  std::size_t length_ = 0;    // bytes of data
  std::size_t position_ = 0;  // next byte read or written
  UINT growBytes_ = 0;
  bool autoDelete_ = false;  // the file owns buffer_
};

// A memory file in a movable global block (GlobalAlloc with the given flags).
class CSharedFile : public CMemFile {
 public:
  explicit CSharedFile(UINT allocFlags = GMEM_MOVEABLE | GMEM_DDESHARE, UINT growBytes = 4096);
  ~CSharedFile() override;
  // The block (locked: the caller unlocks it); the file is empty afterwards.
  HGLOBAL Detach();

 protected:
  BYTE* Alloc(std::size_t bytes) override;
  BYTE* Realloc(BYTE* block, std::size_t bytes) override;
  void Free(BYTE* block) override;

 private:
  UINT allocFlags_;
  HGLOBAL memory_ = nullptr;
};

// Reads or writes little-endian values through a buffer. Reading past the end throws
// CArchiveException(endOfFile); a write the file refuses throws CFileException.
class CArchive {
 public:
  enum Mode { store = 0, load = 1 };
  CArchive(CFile* file, UINT mode, int bufferSize = 4096);
  ~CArchive();
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  bool IsLoading() const { return mode_ == load; }
  bool IsStoring() const { return mode_ == store; }
  CFile* GetFile() const { return file_; }

  CArchive& operator<<(std::int32_t v);
  CArchive& operator<<(std::uint32_t v);
  CArchive& operator>>(std::int32_t& v);
  CArchive& operator>>(std::uint32_t& v);

  UINT Read(void* buffer, UINT count);
  void Write(const void* buffer, UINT count);
  void Flush();
  // Flushes a storing archive; the archive is unusable afterwards.
  void Close();
  // Closes without flushing and without throwing.
  void Abort();

 private:
  void FillBuffer(UINT needed);

  CFile* file_;
  UINT mode_;
  std::string buffer_;
  std::size_t bufferCapacity_;
  std::size_t readPos_ = 0;  // loading: next unread byte of buffer_
  bool closed_ = false;
};

// A window object. Permanent objects come from classes that create their window; FromHandle
// gives a temporary object for any other handle.
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }

  static CWnd* FromHandle(HWND hwnd);
  // The permanent object of a handle, or null.
  static CWnd* FromHandlePermanent(HWND hwnd);

  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  // Removes then adds style bits; with nonzero flags the frame is recomputed, as SetWindowPos
  // does.
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);

  CWnd* GetWindow(UINT command) const;
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL RedrawWindow(const RECT* update = nullptr, HRGN region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) const;
  BOOL DestroyWindow();

 protected:
  // Makes this object the handle's permanent object, with the window's styles.
  void Attach(HWND hwnd, DWORD style = 0, DWORD exStyle = 0);
  void Detach();
  // The frame changed: a window class redraws its border here.
  virtual void OnFrameChanged() {}
  // Window messages of the permanent object; the default gives 0.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  virtual void PostNcDestroy() {}
  // Routes one message of a permanent object: WM_NCDESTROY ends with PostNcDestroy.
  static LRESULT RouteMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};
