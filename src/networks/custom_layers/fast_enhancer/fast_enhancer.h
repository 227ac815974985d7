#pragma once

#include <cstddef>

#include "model_container/metadata/stft_config.h"
#include "model_container/network/fast_enhancer_tree.h"
#include "networks/custom_layers/fast_enhancer/decoder.h"
#include "networks/custom_layers/fast_enhancer/encoder.h"
#include "networks/custom_layers/fast_enhancer/rnn_former.h"
#include "networks/loaded_model_kind.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The FastEnhancer speech enhancer: a convolutional encoder over the newest a + 1
// frames of the look-back window, the RnnFormer on the frame a hops behind the
// newest, and a convolutional decoder with skips that predicts a T-tap complex
// filter per bin, applied to the whole window (deep filtering). Every layer is a
// view over the DecodedModel's tree, which must outlive the network; between steps
// it keeps only the GRU state of each RnnFormer block, in the state arena.
class FastEnhancer {
 public:
  static constexpr LoadedModel kLoadedModel = LoadedModel::FastEnhancer;

  // Fatal, in this order: a zero fstride ("attempt to divide by zero") before
  // anything is built; settings that do not fit `transform` (F'·S must be the
  // transform's F − 1 bins below Nyquist; a below T); the encoder's, the RnnFormer's
  // and the decoder's construction errors.
  FastEnhancer(const FastEnhancerConfig& config, const FastEnhancerParams& params, const StftConfig& transform);

  // window [1, 2, F, T] (channel 0 real, 1 imaginary; frame T − 1 the newest; any
  // strides) is only read. Returns the enhanced frame [1, 2, F, 1] in the heap arena;
  // its highest bin is 0. Advances each block's GRU state by one step. Every
  // temporary is released before return.
  // Fatal: a window of another shape, and the stages' errors.
  [[nodiscard]] Tensor forward(Arenas& arenas, const Tensor& window);

  // Zero-fills the kept GRU states in place (those that exist).
  void reset() { rnnformer_.reset(); }

  [[nodiscard]] std::size_t bins() const noexcept { return bins_; }
  [[nodiscard]] std::size_t window_frames() const noexcept { return window_frames_; }
  [[nodiscard]] const RnnFormer& rnnformer() const noexcept { return rnnformer_; }

 private:
  // Declared in build order: the sizes are checked before any block is built.
  std::size_t inner_bins_;  // F'
  std::size_t bins_;        // F of the transform
  std::size_t window_frames_;
  std::size_t lookahead_;
  std::size_t encoder_layers_;
  FastEnhancerEncoder encoder_;
  RnnFormer rnnformer_;
  FastEnhancerDecoder decoder_;
};

}  // namespace nuv
