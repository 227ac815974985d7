/*
 * Builds and runs the SorvantCrnn. Each segment of the spectrogram passes through six convolution,
 * batch-norm and ReLU layers, with adaptive max pools after the first, second and fourth. The
 * result is g values, copied into one row of a segment table. The GRU then runs over the table's S
 * rows as a sequence, and both heads pool its output. The GRU's input width is fixed at P3f · C3
 * in the constructor, and forward checks each segment's features against it.
 */
#include "networks/custom_layers/sorvant_crnn/sorvant_crnn.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/ops/math.h"

namespace nuv {

namespace {

Conv2d convolution(const SorvantCrnnConfig& c, const SorvantCrnnParams& p, std::size_t k) {
  // These are the channel counts before and after convolution k: 1 into the first, then conv1 and
  // conv2 channels after the first two, and C3 after the rest.
  const std::size_t channels[kSorvantCrnnConvLayers + 1] = {
      1, c.conv1_channels, c.conv2_channels, c.conv_channels, c.conv_channels, c.conv_channels, c.conv_channels};
  Conv2dSettings settings;
  settings.in_channels = channels[k];
  settings.out_channels = channels[k + 1];
  settings.kernel_size = c.kernel;
  settings.padding = {c.kernel[0] / 2, c.kernel[1] / 2};
  if (k + 1 == kSorvantCrnnConvLayers) {
    // The last convolution spans the whole pooled time axis: its output width is 1.
    settings.kernel_size = {c.kernel[0], c.pool3_size[1]};
    settings.padding = {c.kernel[0] / 2, 0};
  }
  return Conv2d(p.conv_layers[k].conv, settings);
}

BatchNorm2d normalisation(const SorvantCrnnConfig& c, const SorvantCrnnParams& p, std::size_t k) {
  // Matches the output channels of convolution k in the table above.
  const std::size_t features = k == 0 ? c.conv1_channels : k == 1 ? c.conv2_channels : c.conv_channels;
  return BatchNorm2d(p.conv_layers[k].norm, features, 1e-5f);
}

}  // namespace

SorvantCrnn::SorvantCrnn(const SorvantCrnnConfig& config, const SorvantCrnnParams& params)
    : gru_({checked_mul(config.pool3_size[0], config.conv_channels), config.gru_hidden, config.gru_layers, true, true},
           params.gru),
      pools_{AdaptiveMaxPool2d{config.pool1_size}, AdaptiveMaxPool2d{config.pool2_size},
             AdaptiveMaxPool2d{config.pool3_size}},
      norms_{normalisation(config, params, 0), normalisation(config, params, 1), normalisation(config, params, 2),
             normalisation(config, params, 3), normalisation(config, params, 4), normalisation(config, params, 5)},
      convs_{convolution(config, params, 0), convolution(config, params, 1), convolution(config, params, 2),
             convolution(config, params, 3), convolution(config, params, 4), convolution(config, params, 5)},
      head1_(config.head1, config.gru_hidden, config.head1_outputs, params.head1),
      head2_(config.head2, config.gru_hidden, config.head2_outputs, params.head2),
      segmenter_{config.segment_frames, config.segment_hop},
      gru_input_size_(checked_mul(config.pool3_size[0], config.conv_channels)) {}

Tensor SorvantCrnn::segment_features(Arenas& arenas, Tensor segment) const {
  Tensor x = std::move(segment);
  for (std::size_t k = 0; k < kSorvantCrnnConvLayers; ++k) {
    x = convs_[k].forward(arenas, std::move(x));
    norms_[k].forward_in_place(x);
    relu_in_place(x);
    // Pools after convolutions 1, 2 and 4.
    if (k == 0) x = pools_[0].forward(arenas, std::move(x));
    if (k == 1) x = pools_[1].forward(arenas, std::move(x));
    if (k == 3) x = pools_[2].forward(arenas, std::move(x));
  }
  return x;
}

AnalysisHeads SorvantCrnn::forward(Arenas& arenas, const Tensor& input) {
  // Every call starts the GRU from zeros. On the first call no state exists yet, so nothing is
  // filled.
  zero_state(gru_state_);
  const std::size_t frames = input.extent(input.rank() - 2);
  const std::size_t bins = input.extent(input.rank() - 1);
  const std::size_t segments = segmenter_.segment_count(frames);
  const std::size_t g = gru_input_size_;

  // The table holds one row of g values per segment and lives in the stack arena for the whole
  // call. Each segment's own tensors come from the heap and are released inside the loop.
  Tensor table = arenas.stack().alloc({1, segments, g});
  for (std::size_t s = 0; s < segments; ++s) {
    Tensor segment = arenas.heap().alloc_tensor({1, 1, bins, segmenter_.segment_frames});
    segmenter_.fill(input, s, segment);
    Tensor x = segment_features(arenas, std::move(segment));
    // The copy below reads g contiguous floats, so a feature tensor of any other size or layout
    // would put values in the wrong rows.
    if (x.element_count() != g || !x.is_contiguous()) fatal("a segment's features do not fit the GRU's input size");
    // Row s of the table takes the features channel-major: element c · P3f + f.
    std::copy_n(x.data(), g, table.data() + s * g);
    x.release();
  }

  OptionalTensor state;
  if (gru_state_) state = gru_state_->view();
  GruResult result = gru_.forward(arenas, std::move(table), std::move(state));
  // The state made on the first call is kept and passed as a view afterwards. It is zero-filled at
  // the top of every call.
  if (!gru_state_) gru_state_ = std::move(result.state);

  Tensor out = std::move(result.output);
  AnalysisHeads heads{head1_.forward(arenas, out.view()), head2_.forward(arenas, out.view())};
  out.release();
  return heads;
}

}  // namespace nuv
