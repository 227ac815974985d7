#pragma once

#include <variant>

#include "model_container/container/container_error.h"
#include "model_container/container/deserialization/expected.h"
#include "nuv.h"
#include "processing/interface/mapped_model.h"

namespace nuv {

// Why a model file could not be opened.
struct ModelFileError {
  struct PathNotUtf8 {};
  // The identifier contains a NUL byte, so it cannot be handed out as C text.
  struct UnusableId {};
  std::variant<PathNotUtf8, ContainerError, UnusableId> kind;
};

// Opens, maps and decodes a .nuvmodel file. The path is checked as UTF-8
// before the file system is touched; the file is opened close-on-exec and
// without blocking, and anything but a regular file is an Io error, so a FIFO
// or a device cannot hang the caller. Allocates; may block on the file
// system. On failure everything obtained is released.
Expected<SharedMappedModel, ModelFileError> load_model_file(const char* path);

// 102 path, 103 Io, 101 version, 104 unaligned, 100 any other container
// failure and an unusable identifier.
NuvErrorCode status_for(const ModelFileError& error) noexcept;

}  // namespace nuv
