#pragma once

#include <string>

#include "processing/interface/mapped_model.h"

// The model handle of the library interface: a share of the loaded model and
// its identifier as NUL-terminated text. Immutable after creation.
struct NuvModel {
  nuv::SharedMappedModel mapped;
  std::string id;
};
