#include "processing/interface/model_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "model_container/container/container_reader.h"
#include "model_container/container/deserialization/utf8.h"

namespace nuv {

namespace {

Unexpected<ModelFileError> fail_io(int system_error) {
  return Unexpected<ModelFileError>{{ContainerError{ContainerError::Io{system_error}}}};
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Unmaps on every way out until the mapping is handed over.
class FileMapping {
 public:
  FileMapping(void* address, std::size_t length) noexcept : address_(address), length_(length) {}
  ~FileMapping() {
    if (address_ != nullptr) ::munmap(address_, length_);
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  void release() noexcept { address_ = nullptr; }

 private:
  void* address_;
  std::size_t length_;
};

}  // namespace

Expected<SharedMappedModel, ModelFileError> load_model_file(const char* path) {
  const std::size_t path_length = std::strlen(path);
  if (!validate_utf8(reinterpret_cast<const std::byte*>(path), path_length).valid) {
    return Unexpected<ModelFileError>{{ModelFileError::PathNotUtf8{}}};
  }

  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return fail_io(errno);

  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail_io(errno);
  if (!S_ISREG(status.st_mode)) return fail_io(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  if (status.st_size < 0) return fail_io(EOVERFLOW);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > std::numeric_limits<std::size_t>::max()) return fail_io(EOVERFLOW);
  const auto length = static_cast<std::size_t>(size);

  // An empty file still gets a one-byte mapping, so that every model has one;
  // the reader is told the true length and never touches that byte.
  void* address = ::mmap(nullptr, length == 0 ? 1 : length, PROT_READ, MAP_SHARED, file.get(), 0);
  if (address == MAP_FAILED) return fail_io(errno);
  FileMapping mapping(address, length == 0 ? 1 : length);
  const auto* bytes = static_cast<const std::byte*>(address);

  Expected<DecodedModel, ContainerError> decoded = deserialize_model_container(bytes, length);
  if (!decoded) return Unexpected<ModelFileError>{{std::move(decoded).error()}};

  // The record takes over the mapping and the model; releasing it unmaps.
  SharedMappedModel mapped = SharedMappedModel::adopt(create_mapped_model(bytes, length, std::move(*decoded)));
  mapping.release();
  if (mapped->model.id.find('\0') != std::string::npos) {
    return Unexpected<ModelFileError>{{ModelFileError::UnusableId{}}};
  }
  return mapped;
}

NuvErrorCode status_for(const ModelFileError& error) noexcept {
  if (std::holds_alternative<ModelFileError::PathNotUtf8>(error.kind)) return NUV_ERROR_FILE_PATH_INVALID;
  if (std::holds_alternative<ModelFileError::UnusableId>(error.kind)) return NUV_ERROR_MODEL_INVALID;
  const auto& container = std::get<ContainerError>(error.kind);
  if (std::holds_alternative<ContainerError::Io>(container.kind)) return NUV_ERROR_FILE_SYSTEM;
  if (std::holds_alternative<ContainerError::UnsupportedVersion>(container.kind)) {
    return NUV_ERROR_MODEL_VERSION_UNSUPPORTED;
  }
  if (std::holds_alternative<ContainerError::Unaligned>(container.kind)) return NUV_ERROR_MODEL_DATA_UNALIGNED;
  return NUV_ERROR_MODEL_INVALID;
}

}  // namespace nuv
