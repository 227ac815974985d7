#pragma once

#include <cstddef>
#include <optional>

namespace nuv {

// The tensor data region of the container being read on this thread. Tensor
// record decoders look it up to check and borrow byte ranges; the container
// reader installs it for the duration of one section decode.
struct TensorDataRegion {
  const std::byte* start;
  std::size_t length;
};

// Fatal error "tensor decode context already in use" when this thread's slot
// is occupied (a container read nested inside a section decode).
void install_tensor_decode_context(TensorDataRegion region);
std::optional<TensorDataRegion> current_tensor_decode_context() noexcept;
void clear_tensor_decode_context() noexcept;

// Installs on construction and clears on every way out of the scope.
class TensorDecodeContextScope {
 public:
  explicit TensorDecodeContextScope(TensorDataRegion region) { install_tensor_decode_context(region); }
  ~TensorDecodeContextScope() { clear_tensor_decode_context(); }
  TensorDecodeContextScope(const TensorDecodeContextScope&) = delete;
  TensorDecodeContextScope& operator=(const TensorDecodeContextScope&) = delete;
};

}  // namespace nuv
