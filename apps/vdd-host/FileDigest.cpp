/*
 * Streams a file through OpenSSL's SHA-1 in reads of up to 1 MiB and returns the digest as hex
 * text with the byte count, or an error text with an empty digest.
 */
#include "FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct ScopedFd {
  // Negative when open failed, in which case there is nothing to close.
  int fd;
  ~ScopedFd() {
    if (fd >= 0) ::close(fd);
  }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string Hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    // The high half goes first, so byte 0x3f becomes the text 3f.
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace

FileDigest Sha1OfFile(const std::string& path) {
  FileDigest result;
  const ScopedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    result.error = path + ": " + std::strerror(errno);
    return result;
  }
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
    result.error = "SHA-1 is not available";
    return result;
  }
  std::vector<unsigned char> buffer(1u << 20);
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      // A signal can interrupt the read before data arrives; that is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      result.error = path + ": " + std::strerror(errno);
      return result;
    }
    // A read may fill only part of the buffer, so only the bytes it returned are hashed.
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
    result.size += static_cast<uint64_t>(got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  result.sha1 = Hex(digest, length);
  return result;
}
