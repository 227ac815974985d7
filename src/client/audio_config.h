#pragma once

#include <cstdint>

namespace nuv::client {

// The audio configuration that processors, detectors and collectors are
// initialised with; the library interface checks the values.
struct AudioConfig {
  uint32_t sample_rate = 0;
  uint64_t block_size = 0;  // samples per call, pointer-sized at the interface
  bool variable_block_size = false;
};

}  // namespace nuv::client
