#pragma once

#include <cstddef>
#include <span>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv::titanet {

// The normalised log-mel features of a stretch of speech, a view over the model's
// [1, n_mels, F] filterbank (which must outlive it).
class MelFeatures {
 public:
  explicit MelFeatures(const Tensor& filterbank) noexcept : filterbank_(&filterbank) {}

  // `planes` holds the spectra as two planes [2, F, L]: real parts [F, L], then
  // imaginary parts. Returns [1, n_mels, L] in the heap arena:
  //  1. power = |X|², the magnitude computed first and then squared;
  //  2. mel = filterbank · power;
  //  3. mel = log10(mel + 2⁻²⁴) · ln 10;
  //  4. each mel row normalised over time: (x − mean) / (std + 1e-5), std the unbiased
  //     deviation (0 below two frames).
  // Scratch comes from the stack arena and is back on return. Fatal: a filterbank of
  // rank other than 3 or whose last extent is not F, planes shorter than 2·F·L.
  [[nodiscard]] Tensor forward(Arenas& arenas, std::span<const float> planes, std::size_t bins,
                               std::size_t frames) const;

 private:
  const Tensor* filterbank_;
};

}  // namespace nuv::titanet
