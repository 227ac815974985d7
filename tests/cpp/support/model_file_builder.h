#pragma once

// Builds .nuvmodel bytes in C++ tests: a minimal writer of the container's
// encodings and an assembler with correct checksums. Header-only so that
// every test program can use it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model_container/container/deserialization/crc32.h"

namespace nuv::testing {

class ByteWriter {
 public:
  ByteWriter& u8(std::uint8_t v) {
    bytes_.push_back(static_cast<std::byte>(v));
    return *this;
  }
  ByteWriter& raw(const std::vector<std::byte>& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
  }
  ByteWriter& le(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Shortest varint form.
  ByteWriter& varint(std::uint64_t v) {
    if (v < 251) return u8(static_cast<std::uint8_t>(v));
    if (v < 65536) return u8(251).le(v, 2);
    if (v < (std::uint64_t{1} << 32)) return u8(252).le(v, 4);
    return u8(253).le(v, 8);
  }
  ByteWriter& f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return le(bits, 4);
  }
  ByteWriter& string(std::string_view text) {
    varint(text.size());
    for (char c : text) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  ByteWriter& stft(std::uint32_t rate, std::uint64_t fft, std::uint64_t window, std::uint64_t hop,
                   bool symmetric = false) {
    return varint(rate).varint(fft).varint(window).varint(0).varint(symmetric ? 1 : 0).varint(hop);
  }
  const std::vector<std::byte>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
};

// The metadata section of a Passthrough model: id, zero arena sizes, network
// index 1, then `metadata` (DefaultEnhancement when empty).
inline std::vector<std::byte> passthrough_section(std::string_view id, const std::vector<std::byte>& metadata = {}) {
  ByteWriter w;
  w.string(id).varint(0).varint(0).varint(0).varint(1);
  if (metadata.empty()) {
    w.varint(4);
  } else {
    w.raw(metadata);
  }
  return w.bytes();
}

// A valid container (shortest varints) around `section` and `data`.
inline std::vector<std::byte> assemble_container(const std::vector<std::byte>& section,
                                                 const std::vector<std::byte>& data = {}, std::uint32_t version = 7) {
  // The padding depends on the header's length, and that on the checksums'
  // varint widths, which depend on the padding. Take the first header length
  // that the header's fields fit, and fill any rest with free header bytes.
  for (std::size_t header_len = 9;; ++header_len) {
    ByteWriter payload;
    payload.le(section.size(), 4).raw(section);
    const std::size_t padding = (64 - (header_len + 6 + section.size()) % 64) % 64;
    for (std::size_t i = 0; i < padding; ++i) payload.u8(0);
    payload.raw(data);
    ByteWriter header;
    header.u8(0x5B).u8(0xE2).u8(0x19).u8(0x8D).u8(0x64).varint(version).varint(payload.size());
    header.varint(nuv::crc32(payload.bytes().data(), payload.size()));
    header.varint(nuv::crc32(header.bytes().data(), header.size()));
    if (header.size() <= header_len) {
      while (header.size() < header_len) header.u8(0);
      ByteWriter file;
      file.le(header_len, 2).raw(header.bytes()).raw(payload.bytes());
      return file.bytes();
    }
  }
}

// Bytes at a 64-byte-aligned address, as the file mapping provides them.
class AlignedBytes {
 public:
  explicit AlignedBytes(const std::vector<std::byte>& bytes, std::size_t offset = 0)
      : storage_(static_cast<std::byte*>(std::aligned_alloc(64, round_up(bytes.size() + offset + 1)))),
        offset_(offset),
        size_(bytes.size()) {
    if (!bytes.empty()) std::memcpy(storage_.get() + offset, bytes.data(), bytes.size());
  }
  const std::byte* data() const { return storage_.get() + offset_; }
  std::byte* mutable_data() { return storage_.get() + offset_; }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(std::byte* p) const { std::free(p); }
  };
  static std::size_t round_up(std::size_t n) { return (n + 63) / 64 * 64; }
  std::unique_ptr<std::byte, Free> storage_;
  std::size_t offset_;
  std::size_t size_;
};

inline void write_file(const std::string& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::byte> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  if (!chars.empty()) std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace nuv::testing

#include <filesystem>

inline nuv::testing::TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nuv-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

inline nuv::testing::TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
