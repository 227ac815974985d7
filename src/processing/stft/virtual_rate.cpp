/*
 * Scales a model's base-rate STFT sizes to a processing rate, rejecting results that cannot form a
 * transform, and derives the bin counts and the two amplitude scales between the rate's bins and
 * the model's.
 */
#include "processing/stft/virtual_rate.h"

#include <algorithm>
#include <limits>

#include "tensor_engine/fatal_error.h"

namespace nuv {
namespace {

// size * rate / base_rate, rounding down; sizes come from model files, so the
// product is checked rather than trusted.
std::size_t scale(std::size_t size, std::uint32_t rate, std::uint32_t base_rate) {
  // The limit is checked before multiplying so an overflowing product fails loudly instead of
  // wrapping; rate 0 skips the check, which would otherwise divide by zero.
  if (rate != 0 && size > std::numeric_limits<std::size_t>::max() / rate) {
    fatal("transform size too large");
  }
  return size * rate / base_rate;
}

}  // namespace

VirtualRateSizes virtual_rate_sizes(const StftWindowConfig& config, std::uint32_t rate, std::uint32_t base_rate) {
  if (rate == 0 || base_rate == 0) fatal("sample rates must be > 0");
  VirtualRateSizes sizes;
  // Example: base fft_size 512 at base_rate 16000 and rate 48000 gives N = 1536, so B = 769, B0 =
  // 257, common_bins 257, forward_scale 1/3 and inverse_scale 3.
  sizes.fft_size = scale(config.fft_size, rate, base_rate);
  if (sizes.fft_size < 1) fatal("fft_size must be >= 1");
  sizes.hop_size = scale(config.hop_size, rate, base_rate);
  if (sizes.hop_size < 1 || sizes.hop_size > sizes.fft_size) {
    fatal("hop_size must be in [1, fft_size]");
  }
  // A window that rounds to 0 becomes 1 instead of failing.
  sizes.window_size = std::clamp<std::size_t>(scale(config.window_size, rate, base_rate), 1, sizes.fft_size);
  sizes.bins = sizes.fft_size / 2 + 1;
  sizes.model_bins = config.fft_size / 2 + 1;
  sizes.common_bins = std::min(sizes.bins, sizes.model_bins);
  sizes.forward_scale = static_cast<float>(config.fft_size) / static_cast<float>(sizes.fft_size);
  sizes.inverse_scale = static_cast<float>(sizes.fft_size) / static_cast<float>(config.fft_size);
  return sizes;
}

}  // namespace nuv
