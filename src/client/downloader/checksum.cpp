#include "client/downloader/checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "client/downloader/download_error.h"
#include "client/downloader/unique_fd.h"
#include "telemetry/tls/tls_exit_gate.h"

namespace nuv::client::downloader {
namespace {

// Each OpenSSL call runs holding the TLS exit gate, a chunk at a time: the process's exit
// waits for at most one chunk's hashing, never for the file.
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const {
    const tls::ExitGateHold hold;
    EVP_MD_CTX_free(context);
  }
};

EVP_MD_CTX* start_sha256() {
  const tls::ExitGateHold hold;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  return context;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool verify_checksum(const std::string& path, std::string_view expected) {
  // Without blocking: opening a FIFO for reading would wait for a writer. Only a
  // regular file is read, so a FIFO or a device (/dev/zero reads without end)
  // at the path is an error, never hashed.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) throw DownloadError::io_errno(errno);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) throw DownloadError::io_errno(errno);
  if (!S_ISREG(info.st_mode)) throw DownloadError::io("not a regular file: " + path);

  const std::unique_ptr<EVP_MD_CTX, DigestFree> context(start_sha256());
  if (!context) throw DownloadError::io("cannot start SHA-256");
  std::array<unsigned char, kChecksumReadChunk> chunk;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw DownloadError::io_errno(errno);
    }
    if (n == 0) break;
    const tls::ExitGateHold hold;
    EVP_DigestUpdate(context.get(), chunk.data(), static_cast<size_t>(n));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_size = 0;
  {
    const tls::ExitGateHold hold;
    EVP_DigestFinal_ex(context.get(), digest.data(), &digest_size);
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string rendered;
  for (unsigned int i = 0; i < digest_size; ++i) {
    rendered += kHex[digest[i] >> 4];
    rendered += kHex[digest[i] & 0xF];
  }
  if (expected.size() != rendered.size()) return false;
  for (size_t i = 0; i < rendered.size(); ++i) {
    if (ascii_lower(expected[i]) != rendered[i]) return false;
  }
  return true;
}

}  // namespace nuv::client::downloader
