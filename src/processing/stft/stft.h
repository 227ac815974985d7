#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "processing/stft/fft/complex.h"
#include "processing/stft/fft/real_fft_plan.h"
#include "processing/stft/sample_loops.h"
#include "processing/stft/stft_window_config.h"
#include "processing/stft/virtual_rate.h"

namespace nuv {

// Short-time Fourier transform at a virtual rate. Each hop of H samples at the
// processing rate becomes the model's spectrum of B0 bins (forward), and each
// model spectrum becomes the next H output samples by weighted overlap-add
// (inverse). A sample leaves the inverse N - H samples after it entered the
// forward step, plus whatever delay lies between the two.
//
// Built by stft_new (allocates, takes the plan cache's lock: set-up only).
// stft_forward, stft_inverse and stft_clear_history allocate, lock and wait on
// nothing. One Stft is driven by one thread at a time; its FFT plan is shared
// read-only with every other Stft of the same length. Destroying it drops its
// buffers and its share of the plan.
class Stft {
 public:
  const VirtualRateSizes& sizes() const { return sizes_; }
  std::size_t fft_size() const { return sizes_.fft_size; }
  std::size_t hop_size() const { return sizes_.hop_size; }
  std::size_t window_size() const { return sizes_.window_size; }
  std::size_t bins() const { return sizes_.bins; }
  std::size_t model_bins() const { return sizes_.model_bins; }
  std::size_t common_bins() const { return sizes_.common_bins; }
  float forward_scale() const { return sizes_.forward_scale; }
  float inverse_scale() const { return sizes_.inverse_scale; }
  std::span<const float> analysis_window() const { return analysis_window_; }
  std::span<const float> synthesis_window() const { return synthesis_window_; }

 private:
  friend Stft stft_new(const StftWindowConfig&, std::uint32_t, std::uint32_t);
  friend void stft_forward(Stft&, std::span<const float>, std::span<fft::Complex>);
  friend void stft_inverse(Stft&, std::span<const fft::Complex>, std::span<float>);
  friend void stft_clear_history(Stft&);

  Stft() = default;

  VirtualRateSizes sizes_;
  std::shared_ptr<const fft::RealFftPlan> plan_;  // both directions, length N
  std::vector<fft::Complex> scratch_;             // the plan's scratch, shared by both steps
  const SampleLoops* loops_ = nullptr;            // the element-wise passes of the plan's kernel

  // Analysis half.
  std::vector<float> analysis_window_;          // N, zero-padded and centred
  std::vector<float> frame_;                    // ring of the last N input samples
  std::size_t frame_start_ = 0;                 // the frame's oldest sample
  std::vector<float> work_;                     // N: windowed frame, then inverse output
  std::vector<fft::Complex> spectrum_at_rate_;  // B: the transform's output above the base rate

  // Synthesis half.
  std::vector<float> synthesis_window_;  // N
  std::vector<float> overlap_;           // N - H pending overlap-add samples
  std::vector<fft::Complex> staging_;    // B: the inverse's input when scaled or zero-padded
};

// window: base sizes and shape; rate: processing rate; base_rate: the model's.
// At rate == base_rate the sizes are the base sizes and both scales are 1.
// Broken preconditions (zero rates, sizes that scale to 0, a hop above the FFT
// size) are programming errors (FatalError).
Stft stft_new(const StftWindowConfig& window, std::uint32_t rate, std::uint32_t base_rate);

// Shifts hop (H samples) into the frame and writes the model-rate spectrum of
// the windowed frame: rfft x forward_scale for the first common_bins bins, zero
// above. spectrum holds model_bins values. Wrong lengths: FatalError.
void stft_forward(Stft& stft, std::span<const float> hop, std::span<fft::Complex> spectrum);

// Turns a model-rate spectrum (model_bins values) into the next H output
// samples. Bins above the processing rate's range are dropped; the imaginary
// parts of bin 0 and, for even N, of the Nyquist bin are ignored. Wrong
// lengths: FatalError.
void stft_inverse(Stft& stft, std::span<const fft::Complex> spectrum, std::span<float> hop);

// Zeroes the frame and the pending overlap, as at construction.
void stft_clear_history(Stft& stft);

}  // namespace nuv
