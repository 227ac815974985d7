/*
 * Holds one TensorDataRegion per thread in a thread_local optional. Installing fails fatally while
 * a region is already present, reading returns a copy, and clearing empties the slot, so installs
 * and clears must alternate on each thread.
 */
#include "model_container/container/deserialization/tensor_decode_context.h"

#include "tensor_engine/fatal_error.h"

namespace nuv {

namespace {
thread_local std::optional<TensorDataRegion> tensor_decode_slot;
}  // namespace

void install_tensor_decode_context(TensorDataRegion region) {
  if (tensor_decode_slot.has_value()) fatal("tensor decode context already in use");
  tensor_decode_slot = region;
}

std::optional<TensorDataRegion> current_tensor_decode_context() noexcept { return tensor_decode_slot; }

void clear_tensor_decode_context() noexcept { tensor_decode_slot.reset(); }

}  // namespace nuv
