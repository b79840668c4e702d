#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/lumen/IException.h"
#include "platform/win/Export.h"

// A failed file operation, with the operating system's error code (errno).
class VDD_API CFileExException : public IException {
 public:
  enum class Operation { None, Open, Read, Write, Seek, Length, Flush };

  CFileExException() = default;
  CFileExException(Operation operation, int errorCode, std::wstring fileName)
      : operation_(operation), errorCode_(errorCode), fileName_(std::move(fileName)) {}

  Operation operation() const { return operation_; }
  int errorCode() const { return errorCode_; }
  const std::wstring& fileName() const { return fileName_; }
  // For example "open failed (2: No such file or directory): /tmp/x/y".
  std::wstring errorMessage() const override;

 private:
  Operation operation_ = Operation::None;
  int errorCode_ = 0;
  std::wstring fileName_;
};

// A file on a POSIX descriptor. Open reports failure by its result (and fills
// an exception object when given one); every other operation on a failure
// throws CFileExException. Paths are wide text, converted to UTF-8.
//
// The open flags are one word, so that callers can name a mode by its number
// (0xB0C2: read and write, create when missing, keep existing contents;
// 0xA0C0: read an existing file; 0x80A0: read, others may not write).
// The share flags have no equivalent among POSIX opens, which never deny
// another opener; they are accepted and not enforced.
class VDD_API CFileEx {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,  // close-on-exec: child processes do not get the descriptor
    modeCreate = 0x1000,     // create when missing; empty an existing file unless modeNoTruncate
    modeNoTruncate = 0x2000,
    typeText = 0x4000,  // no text translation here: text and binary are the same
    typeBinary = 0x8000,
  };
  enum SeekPosition { begin = SEEK_SET, current = SEEK_CUR, end = SEEK_END };

  CFileEx() = default;
  ~CFileEx() { Close(); }
  // A copy is a closed file: descriptors are not shared between objects.
  CFileEx(const CFileEx&) {}
  CFileEx& operator=(const CFileEx& other);
  CFileEx(CFileEx&& other) noexcept;
  CFileEx& operator=(CFileEx&& other) noexcept;

  // Closes a file left open first. On failure returns false and, when error
  // is given, fills it with the operation, errno and path.
  bool Open(const std::wstring& path, unsigned flags, CFileExException* error = nullptr);
  bool IsOpen() const { return fd_ >= 0; }
  // Releases the descriptor; does nothing when closed. Never throws.
  void Close();

  // Moves the position; returns the new position from the beginning.
  uint64_t Seek(int64_t offset, SeekPosition from);
  uint64_t SeekToBegin() { return Seek(0, begin); }
  uint64_t SeekToEnd() { return Seek(0, end); }
  uint64_t GetPosition() const;
  // Reads up to count bytes at the position; fewer only at the end of the
  // file (0 there).
  size_t Read(void* buffer, size_t count);
  // Writes all count bytes at the position.
  void Write(const void* data, size_t count);
  uint64_t GetLength() const;
  void SetLength(uint64_t length);
  // Forces written data to the storage device.
  void Flush();

  const std::wstring& GetFilePath() const { return path_; }

 private:
  [[noreturn]] void Throw(CFileExException::Operation operation, int errorCode) const;
  void RequireOpen(CFileExException::Operation operation) const;

  int fd_ = -1;
  std::wstring path_;
};
