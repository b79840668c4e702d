#include "Peer/RXFileIO.h"

#include <cerrno>
#include <climits>

#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Peer\\RXFileIO";

namespace {

// Runs one CFileEx operation; the errno of its exception, or 0 when it worked.
template <class Operation>
int ErrnoOf(Operation&& operation) {
  try {
    operation();
    return 0;
  } catch (const CFileExException& e) {
    // A failure without a code would read as success; keep it a failure.
    return e.errorCode() != 0 ? e.errorCode() : EIO;
  }
}

uint64_t SystemError(int code) { return MakeFileError(kFileErrorSystem, static_cast<uint32_t>(code)); }

// An offset past the signed 64-bit range reaches lseek as a negative one,
// which it refuses with EINVAL.
int SeekErrno(CFileEx& file, uint64_t offset) {
  return ErrnoOf([&] { file.Seek(static_cast<int64_t>(offset), CFileEx::begin); });
}

// Opens `path` with `flags`; the errno of the failure, or 0.
int OpenErrno(CFileEx& file, const std::wstring& path, unsigned flags) {
  CFileExException failure;
  if (file.Open(path, flags, &failure)) return 0;
  return failure.errorCode() != 0 ? failure.errorCode() : EIO;
}

}  // namespace

bool CRXDownloadFileIO::open(const std::wstring& path, uint64_t offset) {
  close();
  m_path = path;
  if (const int code = OpenErrno(m_file, path, kDownloadFileOpenFlags); code != 0) {
    VDD_LOG(LOG_ERROR, L"[CDownloadFileIO]打开错误 %d:%d %s", 1, code, m_path);
    m_error = SystemError(code);
    return false;
  }
  if (offset != 0) {
    if (const int code = SeekErrno(m_file, offset); code != 0) {
      VDD_LOG(LOG_ERROR, L"CDownloadFileIO::open %s %d:%d", m_path, 1, code);
      m_error = SystemError(code);
      return false;
    }
  }
  return true;
}

int CRXDownloadFileIO::write_raw(const void* data, size_t count) {
  if (!m_file.IsOpen()) {
    m_error = MakeFileError(kFileErrorState, kFileErrorCodeNotOpen);
    return -1;
  }
  // The count written must fit the int result; pieces are far smaller.
  const int code = count > INT_MAX ? EINVAL : ErrnoOf([&] { m_file.Write(data, count); });
  if (code != 0) {
    VDD_LOG(LOG_ERROR, L"[CDownloadFileIO]下载时写入文件错误 %d:%d %s", 1, code, m_path);
    m_error = SystemError(code);
    return -1;
  }
  return static_cast<int>(count);
}

void CRXDownloadFileIO::close() {
  m_file.Close();
  m_error = 0;
}

bool CRXDownloadFileIO::seek(uint64_t offset) {
  const int code = SeekErrno(m_file, offset);
  if (code != 0) m_error = SystemError(code);
  return code == 0;
}

bool CRXUploadFileIO::open(const std::wstring& path) {
  close();
  m_path = path;
  if (const int code = OpenErrno(m_file, path, kUploadFileOpenFlags); code != 0) {
    VDD_LOG(LOG_ERROR, L"[CDownloadFileIO]打开错误 %d:%d %s", 1, code, m_path);
    m_error = SystemError(code);
    return false;
  }
  return true;
}

int CRXUploadFileIO::read_raw(void* buffer, size_t count) {
  if (!m_file.IsOpen()) return 0;
  size_t done = 0;
  // A read asking for more than an int can count gets what an int can count.
  const size_t wanted = count > INT_MAX ? INT_MAX : count;
  const int code = ErrnoOf([&] { done = m_file.Read(buffer, wanted); });
  if (code != 0) {
    VDD_LOG(LOG_ERROR, L"[CDownloadFileIO]打开错误 %d:%d", 1, code);
    m_error = SystemError(code);
    return -1;
  }
  return static_cast<int>(done);
}

size_t CRXUploadFileIO::size() const {
  if (!m_file.IsOpen()) return 0;
  uint64_t length = 0;
  ErrnoOf([&] { length = m_file.GetLength(); });
  return static_cast<size_t>(length);
}

void CRXUploadFileIO::close() {
  m_file.Close();
  m_error = 0;
}

bool CRXUploadFileIO::seek(uint64_t offset) {
  const int code = SeekErrno(m_file, offset);
  if (code != 0) m_error = SystemError(code);
  return code == 0;
}
