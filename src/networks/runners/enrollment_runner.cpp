/*
 * Turns interleaved complex frames into a unit-length speaker embedding. The frames are first
 * repacked into the storage's input buffer as two planes, then run through the TitaNet held by the
 * storage. The result is copied into a tensor of its own and L2-normalised in place by
 * normalise_embedding. Nothing is kept between calls, so calls need no order.
 */
#include "networks/runners/enrollment_runner.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "networks/custom_layers/titanet/titanet.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

namespace {

constexpr const char* kNotTitaNet =
    "internal error: entered unreachable code: EnrollmentRunner was created with a TitaNet model";

}  // namespace

EnrollmentRunner::EnrollmentRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins,
                                   std::size_t input_frames, std::array<std::size_t, 2> further_sizes) noexcept
    : ModelRunner(model),
      storage_(std::move(storage)),
      bins_(bins),
      input_frames_(input_frames),
      further_sizes_(further_sizes) {}

Tensor EnrollmentRunner::process_enrollment(std::span<const float> frames) {
  if (bins_ == 0) fatal("attempt to divide by zero");
  // Counts complex values, then whole frames: 10 floats with F = 2 give 5 values and 2 frames, and
  // the fifth value is dropped.
  const std::size_t count = frames.size() / 2;
  const std::size_t length = count / bins_;
  const std::span<float> buffer = storage_.input();
  const std::size_t plane = checked_mul(bins_, length);
  // Both limits are checked: the frame count against input_frames, and the two planes against the
  // buffer's real size.
  if (length > input_frames_ || checked_mul(plane, 2) > buffer.size()) {
    fatal("slice out of range: " + std::to_string(length) + " frames exceed the " + std::to_string(input_frames_) +
          " frames of the enrollment input");
  }
  // Means over time need at least one frame.
  if (length == 0) fatal("enrollment needs at least one whole frame of " + std::to_string(bins_) + " bins");

  // Two planes [2, F, L]: real parts, then imaginary parts, each bin's frames in a row.
  for (std::size_t t = 0; t < length; ++t) {
    const float* frame = frames.data() + 2 * t * bins_;
    for (std::size_t k = 0; k < bins_; ++k) {
      // Bin k of frame t goes to k·L + t. For example, F = 2 and L = 3 put frame 1, bin 1 at 4 for
      // the real part and at 6 + 4 = 10 for the imaginary part.
      buffer[k * length + t] = frame[2 * k];
      buffer[plane + k * length + t] = frame[2 * k + 1];
    }
  }
  const TitaNet* network = storage_.network_if<TitaNet>();
  if (network == nullptr) fatal(kNotTitaNet);
  // Only the filled 2·F·L floats are handed on, not the whole buffer.
  Tensor embedding = network->forward(storage_.arenas(), buffer.first(2 * plane), bins_, length);

  Tensor owned = Tensor::zeros({1, TitaNet::kEmbeddingSize});
  // At most 192 floats are copied; a shorter network output leaves the rest zero.
  std::copy_n(embedding.data(), std::min(embedding.element_count(), owned.element_count()), owned.data());
  // This comes after the copy, which reads the network's output data.
  embedding.release();
  normalise_embedding({owned.data(), owned.element_count()});
  return owned;
}

void normalise_embedding(std::span<float> embedding) noexcept {
  double sum = 0.0;
  for (const float value : embedding) sum += static_cast<double>(value) * static_cast<double>(value);
  const double norm = std::sqrt(sum);
  // An all-zero or non-finite embedding is left as it is, since dividing by √S would give NaN or
  // infinity.
  if (sum == 0.0 || !std::isfinite(norm)) return;
  for (float& value : embedding) value = static_cast<float>(static_cast<double>(value) / norm);
}

}  // namespace nuv
