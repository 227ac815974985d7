#pragma once

#include <cstdint>
#include <string>

#include "model_container/metadata/model_metadata.h"
#include "model_container/network/model_network.h"

namespace nuv {

// A decoded model container. Its network's tensors borrow the data region of
// the buffer it was read from, which must outlive it unchanged.
struct DecodedModel {
  std::string id;
  std::uint64_t state_arena_size = 0;  // bytes
  std::uint64_t stack_arena_size = 0;  // bytes
  std::uint64_t heap_arena_size = 0;   // bytes
  ModelNetwork network;
  ModelMetadata metadata;
};

// Releases the identifier, then the network tree. Never reads tensor data, so
// the buffer may already be gone.
void drop_decoded_model(DecodedModel&& model) noexcept;

}  // namespace nuv
