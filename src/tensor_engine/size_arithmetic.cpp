#include "tensor_engine/size_arithmetic.h"

#include "tensor_engine/fatal_error.h"

namespace nuv {

namespace {
constexpr const char* kSizeOverflow = "tensor size overflows";
}

std::size_t checked_add(std::size_t a, std::size_t b) {
  const auto sum = add_sizes(a, b);
  if (!sum) fatal(kSizeOverflow);
  return *sum;
}

std::size_t checked_mul(std::size_t a, std::size_t b) {
  const auto product = mul_sizes(a, b);
  if (!product) fatal(kSizeOverflow);
  return *product;
}

std::size_t f32_bytes(std::size_t n) { return checked_mul(n, sizeof(float)); }

}  // namespace nuv
