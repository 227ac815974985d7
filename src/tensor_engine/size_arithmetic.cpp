/*
 * Out-of-line fatal overflow report, and the f32 byte count built on checked_mul.
 */
#include "tensor_engine/size_arithmetic.h"

#include "tensor_engine/fatal_error.h"

namespace nuv {

void size_overflow() { fatal("tensor size overflows"); }

std::size_t f32_bytes(std::size_t n) { return checked_mul(n, sizeof(float)); }

}  // namespace nuv
