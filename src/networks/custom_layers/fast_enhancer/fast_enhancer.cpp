#include "networks/custom_layers/fast_enhancer/fast_enhancer.h"

#include <cstdint>
#include <string>
#include <utility>

#include "networks/custom_layers/common/complex_spectrogram_filter.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/permute.h"

namespace nuv {

namespace {

std::size_t inner_bins(const FastEnhancerConfig& c) {
  if (c.fstride == 0) fatal("attempt to divide by zero");
  return (c.fft_size / 2) / c.fstride;
}

// The transform's bin count, once the network's frequency layout and window are
// known to fit it: a model that disagrees is refused when built, not at a hop.
std::size_t checked_bins(const FastEnhancerConfig& c, std::size_t inner, const StftConfig& transform) {
  const std::size_t bins = transform.bin_count();
  if (bins < 2 || inner * c.fstride != bins - 1) {
    fatal("FastEnhancer fft_size " + std::to_string(c.fft_size) + " and fstride " + std::to_string(c.fstride) +
          " give " + std::to_string(inner * c.fstride) + " bins; the model's transform has " +
          std::to_string(bins < 1 ? 0 : bins - 1) + " below Nyquist");
  }
  if (c.lookahead >= c.window_frames) {
    fatal("FastEnhancer lookahead must be below window_frames; found " + std::to_string(c.lookahead) + " and " +
          std::to_string(c.window_frames));
  }
  return bins;
}

SliceRange range(std::size_t start, std::size_t end) {
  return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

}  // namespace

FastEnhancer::FastEnhancer(const FastEnhancerConfig& config, const FastEnhancerParams& params,
                           const StftConfig& transform)
    : inner_bins_(inner_bins(config)),
      bins_(checked_bins(config, inner_bins_, transform)),
      window_frames_(config.window_frames),
      lookahead_(config.lookahead),
      encoder_layers_(config.encoder_layers),
      encoder_(config, params.encoder),
      rnnformer_(config, params.rnnformer, inner_bins_),
      decoder_(config, params.decoder) {}

Tensor FastEnhancer::forward(Arenas& arenas, const Tensor& window) {
  const std::size_t bins = bins_;
  const std::size_t frames = window_frames_;
  if (window.rank() != 4 || window.extent(0) != 1 || window.extent(1) != 2 || window.extent(2) != bins ||
      window.extent(3) != frames) {
    fatal("the network expects a look-back window of [1, 2, " + std::to_string(bins) + ", " + std::to_string(frames) +
          "]");
  }
  const std::size_t low = bins - 1;

  // 1-2: the window without its Nyquist bin, and the encoder's newest a + 1 frames
  // of it, frequency last.
  Tensor spectrum = arenas.stack().alloc({1, 2, low, frames});
  {
    const Tensor source = window.slice({range(0, 1), range(0, 2), range(0, low), range(0, frames)});
    copy_strided(spectrum, source);
  }
  Tensor x = arenas.stack().alloc({1, 2, lookahead_ + 1, low});
  {
    const Tensor newest =
        spectrum.slice({range(0, 1), range(0, 2), range(0, low), range(frames - lookahead_ - 1, frames)});
    permute_copy(newest, x, std::array<std::size_t, 4>{0, 1, 3, 2});
  }

  // 3-6: encoder, RnnFormer on the deepest output, decoder with the skips.
  FastEnhancerSkips skips = encoder_.forward(arenas, std::move(x));
  if (!skips[encoder_layers_]) fatal("Expected tensor");
  Tensor z = rnnformer_.forward(arenas, *skips[encoder_layers_]);
  Tensor w = decoder_.forward(arenas, std::move(z), skips, encoder_layers_);
  // The skips go back deepest first: with a look-ahead they are stack copies.
  for (std::size_t k = skips.size(); k-- > 0;) drop(skips[k]);

  // 7-9: the filter read as [1, 2, F − 1, T] through its strides (channel c is part
  // c / T, tap c mod T), applied to the window.
  if (w.rank() != 4 || w.extent(1) != 2 * frames || w.extent(3) != low) {
    fatal("the FastEnhancer filter does not cover the spectrum's bins");
  }
  const Tensor taps =
      Tensor::borrow_strided(w.data(), w.len(), 4, Dims4{1, 2, low, frames},
                             Strides4{static_cast<std::ptrdiff_t>(2 * frames * low),
                                      static_cast<std::ptrdiff_t>(frames * low), 1, static_cast<std::ptrdiff_t>(low)});
  Tensor filtered = ComplexSpectrogramFilter::forward(arenas, spectrum.view(), taps.view());
  w.release();
  spectrum.release();

  // 10: the enhanced frame with its Nyquist bin at 0.
  Tensor out = arenas.heap().alloc_tensor({1, 2, bins, 1});
  {
    Tensor below = out.slice({range(0, 1), range(0, 2), range(0, low), range(0, 1)});
    copy_strided(below, filtered);
  }
  out.data()[low] = 0.0f;
  out.data()[bins + low] = 0.0f;
  filtered.release();
  return out;
}

}  // namespace nuv
