#pragma once

#include <cstdint>

namespace nuv {

// The kind of the DeepFilterNet ERB decoder's up-sampling blocks, numbered as stored.
// Transposed decodes; the networks build PixelShuffle only.
enum class UpsampleConv : std::uint8_t {
  PixelShuffle = 0,
  Transposed = 1,
};
inline constexpr std::uint32_t kUpsampleConvVariantCount = 2;

}  // namespace nuv
