#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lumen/BufferStream.h"
#include "platform/lumen/FileEx.h"

// The transfer peers' only way to a file. A download peer writes received
// pieces through a CRXDownloadFileIO, an upload peer reads the pieces it
// sends through a CRXUploadFileIO. Neither throws: every CFileEx exception is
// caught, logged once and kept as a 64-bit file error,
//
//   bits 63..32  type   0 none, 1 the file system refused (code = errno),
//                       3 a write without an open file (code 2001)
//   bits 31..0   code
//
// which the owner reads after a failure and before close() (which clears it).
// Several objects may have one file open at once (download peers writing
// different blocks, upload peers reading): nothing is locked or denied.

inline constexpr uint32_t kFileErrorNone = 0;
inline constexpr uint32_t kFileErrorSystem = 1;
inline constexpr uint32_t kFileErrorState = 3;
inline constexpr uint32_t kFileErrorCodeNotOpen = 2001;

constexpr uint64_t MakeFileError(uint32_t type, uint32_t code) { return uint64_t{type} << 32 | code; }
constexpr uint32_t FileErrorType(uint64_t error) { return static_cast<uint32_t>(error >> 32); }
constexpr uint32_t FileErrorCode(uint64_t error) { return static_cast<uint32_t>(error); }

// Read and write, created when missing, never truncated, no share denied,
// not inherited by child processes.
inline constexpr unsigned kDownloadFileOpenFlags = CFileEx::typeBinary | CFileEx::modeNoTruncate |
                                                   CFileEx::modeCreate | CFileEx::modeNoInherit |
                                                   CFileEx::shareDenyNone | CFileEx::modeReadWrite;
// Read only, an existing file, no share denied, not inherited.
inline constexpr unsigned kUploadFileOpenFlags = CFileEx::typeBinary | CFileEx::modeNoTruncate |
                                                 CFileEx::modeNoInherit | CFileEx::shareDenyNone |
                                                 CFileEx::modeRead;
static_assert(kDownloadFileOpenFlags == 0xB0C2 && kUploadFileOpenFlags == 0xA0C0);

// The target file of a download.
class CRXDownloadFileIO : public OBaseStream {
 public:
  CRXDownloadFileIO() = default;
  ~CRXDownloadFileIO() override = default;
  CRXDownloadFileIO(const CRXDownloadFileIO&) = delete;
  CRXDownloadFileIO& operator=(const CRXDownloadFileIO&) = delete;

  // Closes what was open, then opens (creating, keeping contents) and moves
  // to `offset`. False with error (1, errno) when the open or the move fails.
  bool open(const std::wstring& path, uint64_t offset);

  // Writes all `count` bytes at the position and returns count; -1 with
  // error (3, 2001) when no file is open, (1, errno) when the write fails
  // (for example ENOSPC: the bytes before the failing one may be on disk,
  // nothing outside [position, position + count) is touched).
  int write_raw(const void* data, size_t count) override;
  // Closes the file if open and clears the error.
  void close() override;
  void clear() override {}

  // Moves to `offset` from the beginning; false with error (1, errno).
  // The caller logs the failure with its own context.
  bool seek(uint64_t offset);

  uint64_t error() const { return m_error; }
  const std::wstring& path() const { return m_path; }
  bool is_open() const { return m_file.IsOpen(); }
  // The file itself, for callers that need more than the stream operations.
  // Its operations throw CFileExException.
  CFileEx& file() { return m_file; }

 private:
  uint64_t m_error = 0;
  std::wstring m_path;
  CFileEx m_file;
};

// The source file of an upload.
class CRXUploadFileIO : public IBaseStream {
 public:
  CRXUploadFileIO() = default;
  ~CRXUploadFileIO() override = default;
  CRXUploadFileIO(const CRXUploadFileIO&) = delete;
  CRXUploadFileIO& operator=(const CRXUploadFileIO&) = delete;

  // Closes what was open, then opens an existing file for reading. False
  // with error (1, errno) when it cannot be opened.
  bool open(const std::wstring& path);

  // Reads up to `count` bytes at the position: the count read, 0 at the end
  // of the file or when no file is open (error unchanged), -1 with error
  // (1, errno) when the read fails.
  int read_raw(void* buffer, size_t count) override;
  // The length of the open file; 0 when none is open or it cannot be told.
  size_t size() const override;
  // Closes the file if open and clears the error.
  void close() override;

  // Moves to `offset` from the beginning; false with error (1, errno).
  // The caller logs the failure with its own context.
  bool seek(uint64_t offset);

  uint64_t error() const { return m_error; }
  const std::wstring& path() const { return m_path; }
  bool is_open() const { return m_file.IsOpen(); }
  CFileEx& file() { return m_file; }

 private:
  uint64_t m_error = 0;
  std::wstring m_path;
  CFileEx m_file;
};
