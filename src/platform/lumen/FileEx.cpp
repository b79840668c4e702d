/*
 * Wraps a POSIX descriptor whose ownership rests with one object at a time. Open translates the
 * flag word and reports failure by its result; the other file operations first pass RequireOpen,
 * then make their system call and turn a failure into a CFileExException through Throw. Every
 * exception carries path_, which Open sets before trying, so messages name the file even after a
 * failed Open or a Close.
 */
#include "platform/lumen/FileEx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/lumen/CodeConversion.h"

namespace {

const wchar_t* OperationName(CFileExException::Operation operation) {
  switch (operation) {
    case CFileExException::Operation::Open: return L"open";
    case CFileExException::Operation::Read: return L"read";
    case CFileExException::Operation::Write: return L"write";
    case CFileExException::Operation::Seek: return L"seek";
    case CFileExException::Operation::Length: return L"length";
    case CFileExException::Operation::Flush: return L"flush";
    case CFileExException::Operation::None: break;
  }
  return L"file";
}

// Maps the flag word to open(2) flags; share and type bits are dropped. For example 0xB0C2 has
// access bits 2, modeCreate, modeNoTruncate and modeNoInherit, which gives O_RDWR | O_CREAT |
// O_CLOEXEC.
int PosixOpenFlags(unsigned flags) {
  int posix = 0;
  switch (flags & 0x3) {
    case CFileEx::modeWrite: posix = O_WRONLY; break;
    case CFileEx::modeReadWrite: posix = O_RDWR; break;
    default: posix = O_RDONLY; break;
  }
  // modeNoTruncate counts only together with modeCreate; without modeCreate an existing file is
  // never emptied.
  if (flags & CFileEx::modeCreate) {
    posix |= O_CREAT;
    if (!(flags & CFileEx::modeNoTruncate)) posix |= O_TRUNC;
  }
  if (flags & CFileEx::modeNoInherit) posix |= O_CLOEXEC;
  return posix;
}

}  // namespace

std::wstring CFileExException::errorMessage() const {
  return CodeConversion::KtStrFormat(L"%s failed (%d: %s): %s", OperationName(operation_), errorCode_,
                                     std::error_code(errorCode_, std::generic_category()).message(), fileName_);
}

// Assigning closes this object's own file and takes nothing from the other; self-assignment leaves
// the file open.
CFileEx& CFileEx::operator=(const CFileEx& other) {
  if (this != &other) {
    Close();
    path_.clear();
  }
  return *this;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
CFileEx::CFileEx(CFileEx&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

CFileEx& CFileEx::operator=(CFileEx&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

bool CFileEx::Open(const std::wstring& path, unsigned flags, CFileExException* error) {
  Close();
  path_ = path;
  const std::string utf8 = CodeConversion::t2utf8(path);
  // A signal can interrupt open before it yields a descriptor, so EINTR means try again, not
  // failure.
  do {
    fd_ = ::open(utf8.c_str(), PosixOpenFlags(flags), 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) return true;
  if (error) *error = CFileExException(CFileExException::Operation::Open, errno, path);
  return false;
}

void CFileEx::Close() {
  if (fd_ < 0) return;
  // The descriptor is released even when close reports an error; retrying
  // could close a descriptor another thread has been given since.
  ::close(fd_);
  // Marks the object closed, so a second Close, or the destructor after it, does not close a
  // number the system may have reused.
  fd_ = -1;
}

void CFileEx::Throw(CFileExException::Operation operation, int errorCode) const {
  throw CFileExException(operation, errorCode, path_);
}

void CFileEx::RequireOpen(CFileExException::Operation operation) const {
  if (fd_ < 0) Throw(operation, EBADF);
}

uint64_t CFileEx::Seek(int64_t offset, SeekPosition from) {
  RequireOpen(CFileExException::Operation::Seek);
  const off_t position = ::lseek(fd_, static_cast<off_t>(offset), from);
  if (position < 0) Throw(CFileExException::Operation::Seek, errno);
  return static_cast<uint64_t>(position);
}

// Moving by 0 from the current position reports it without changing it; a failure is thrown as a
// Seek operation.
uint64_t CFileEx::GetPosition() const {
  RequireOpen(CFileExException::Operation::Seek);
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) Throw(CFileExException::Operation::Seek, errno);
  return static_cast<uint64_t>(position);
}

size_t CFileEx::Read(void* buffer, size_t count) {
  RequireOpen(CFileExException::Operation::Read);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  // One read may return less than asked before the end of the file, so the loop goes on until
  // count is reached or read returns 0. If a later read fails, the exception replaces the count,
  // although the position has already moved past the bytes read.
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Throw(CFileExException::Operation::Read, errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void CFileEx::Write(const void* data, size_t count) {
  RequireOpen(CFileExException::Operation::Write);
  const auto* in = static_cast<const uint8_t*>(data);
  size_t done = 0;
  // write may take only part of the data; the next round continues after the bytes already taken.
  // An exception can therefore leave the first part in the file.
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Throw(CFileExException::Operation::Write, errno);
    done += static_cast<size_t>(n);
  }
}

uint64_t CFileEx::GetLength() const {
  RequireOpen(CFileExException::Operation::Length);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) Throw(CFileExException::Operation::Length, errno);
  return static_cast<uint64_t>(info.st_size);
}

// Growing the file fills the new part with zeros. The position does not move, so after shrinking
// it may lie beyond the end, and a Write there leaves a gap that reads as zeros.
void CFileEx::SetLength(uint64_t length) {
  RequireOpen(CFileExException::Operation::Length);
  int result;
  do {
    result = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) Throw(CFileExException::Operation::Length, errno);
}

void CFileEx::Flush() {
  RequireOpen(CFileExException::Operation::Flush);
  if (::fsync(fd_) != 0) Throw(CFileExException::Operation::Flush, errno);
}
