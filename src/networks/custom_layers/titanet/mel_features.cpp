/*
 * Turns two planes of complex spectra into normalised log-mel features. Powers go into a stack
 * scratch matrix, which is multiplied by the model's filterbank into a second stack matrix. That
 * matrix is taken to a logarithm in place and then normalised row by row into a heap tensor that
 * the caller owns. The power scratch is released once the product exists, and the mel scratch once
 * the features are written.
 */
#include "networks/custom_layers/titanet/mel_features.h"

#include <cmath>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/matmul.h"

namespace nuv::titanet {

namespace {

constexpr float kLogGuard = 5.9604645e-8f;  // 2⁻²⁴
constexpr float kLn10 = 2.3025851f;
constexpr float kDeviationFloor = 1e-5f;

// Row-wise (x − mean) / (std + 1e-5) of a contiguous [rows, frames] matrix into `out`,
// sums in single precision in time order.
void normalise_rows(const float* mel, std::size_t rows, std::size_t frames, float* out) {
  const auto count = static_cast<float>(frames);
  for (std::size_t r = 0; r < rows; ++r) {
    const float* x = mel + r * frames;
    float* y = out + r * frames;
    float sum = 0.0f;
    for (std::size_t t = 0; t < frames; ++t) sum = sum + x[t];
    // With zero frames this is 0/0, but no element is read or written, so the NaN never reaches
    // the output.
    const float mean = sum / count;
    float deviation = 0.0f;
    // The unbiased form divides by frames − 1, so a single frame would divide by zero. It keeps
    // deviation 0 instead: one frame of value 3 gives mean 3 and output (3 − 3) / 1e-5 = 0.
    if (frames >= 2) {
      float squares = 0.0f;
      for (std::size_t t = 0; t < frames; ++t) {
        const float d = x[t] - mean;
        squares = squares + d * d;
      }
      deviation = std::sqrt(squares / static_cast<float>(frames - 1));
    }
    // The floor keeps a constant row finite: for [2, 2, 2] the deviation is 0, the divisor is
    // 1e-5, and every output is 0.
    const float divisor = deviation + kDeviationFloor;
    for (std::size_t t = 0; t < frames; ++t) y[t] = (x[t] - mean) / divisor;
  }
}

}  // namespace

Tensor MelFeatures::forward(Arenas& arenas, std::span<const float> planes, std::size_t bins, std::size_t frames) const {
  const Tensor& bank = *filterbank_;
  // The rank is checked before extent(1) and extent(2) are read.
  if (bank.rank() != 3) fatal("mel filterbank must be a [1, n_mels, F] tensor");
  const std::size_t mels = bank.extent(1);
  // Each plane holds F·L floats; the range check then requires the span to hold both planes, 2·F·L
  // floats.
  const std::size_t plane = checked_mul(bins, frames);
  check_range(0, checked_mul(plane, 2), planes.size());
  // filterbank[0] as the left operand [n_mels, F], read with its own strides.
  const Tensor matrix =
      Tensor::borrow_strided(const_cast<float*>(bank.data()), bank.len(), 2, Dims4{1, 1, mels, bank.extent(2)},
                             Strides4{0, 0, bank.stride(1), bank.stride(2)});

  Tensor power = arenas.stack().alloc_2d(bins, frames);
  const float* re = planes.data();
  const float* im = planes.data() + plane;
  // Element i of the real plane and element i of the imaginary plane are the same bin and frame,
  // since both planes share the [F, L] layout.
  for (std::size_t i = 0; i < plane; ++i) {
    const float magnitude = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    power.data()[i] = magnitude * magnitude;
  }
  Tensor mel = arenas.stack().alloc_2d(mels, frames);
  // [n_mels, F] · [F, L] gives [n_mels, L].
  matmul(matrix, power, mel);
  power.release();
  float* m = mel.data();
  // Multiplying log10 by ln 10 gives the natural logarithm. The guard keeps zero power finite:
  // ln(2⁻²⁴) ≈ −16.6.
  for (std::size_t i = 0, n = mel.element_count(); i < n; ++i) m[i] = std::log10(m[i] + kLogGuard) * kLn10;

  // The result goes to the heap arena so that it outlives the stack scratch released below.
  Tensor features = arenas.heap().alloc_tensor({1, mels, frames});
  normalise_rows(mel.data(), mels, frames, features.data());
  mel.release();
  return features;
}

}  // namespace nuv::titanet
