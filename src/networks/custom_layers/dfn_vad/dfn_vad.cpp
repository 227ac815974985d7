/*
 * Runs one voice-activity step. It scales the look-back window and keeps only the frames in
 * feature_window. From those frames it computes ERB features and a low-bin spectrum, and runs both
 * through the encoder. The embedding, given a unit channel axis, goes to the head. The constructor
 * builds the encoder, the head and the geometry, then checks the filterbank against the geometry's
 * bins and ERB bands. Forward returns the head's first frame as the step's probability and
 * releases every temporary first.
 */
#include "networks/custom_layers/dfn_vad/dfn_vad.h"

#include <cstdint>
#include <utility>

#include "networks/custom_layers/dfn/scaled_window.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/permute.h"

namespace nuv {

namespace {

DfnEncoderSettings encoder_settings(const DfnVadConfig& c) {
  return {c.erb_bands,     c.filter_bins,    c.channels,           c.input_kernel,    c.kernel,
          c.linear_groups, c.embedding_size, c.encoder_gru_layers, c.input_lookahead, c.separable};
}

VadDecoderSettings head_settings(const DfnVadConfig& c) {
  return {c.vad.kernel, c.embedding_size, 1, c.vad.channels, c.vad.extra_blocks, c.vad.lookahead};
}

DfnGeometrySettings geometry_settings(const DfnVadConfig& c) {
  return {c.fft_size,      c.hop_size,         c.erb_bands,       c.filter_bins,
          c.window_frames, c.window_lookahead, c.input_lookahead, c.input_kernel[0]};
}

// A SliceRange over the whole axis, [0, extent).
SliceRange whole(std::size_t extent) { return {0, static_cast<std::int64_t>(extent)}; }

}  // namespace

DfnVad::DfnVad(const DfnVadConfig& config, const DfnVadParams& params, const StftConfig& transform)
    : encoder_(encoder_settings(config), params.encoder),
      vad_decoder_(head_settings(config), params.vad_decoder),
      geometry_(dfn_geometry("DfnVad", geometry_settings(config), transform)),
      features_{&params.erb_filterbank, true} {
  check_filterbank("DfnVad erb_filterbank", params.erb_filterbank, geometry_.bins, geometry_.erb_bands);
}

float DfnVad::forward(Arenas& arenas, const Tensor& window) {
  const DfnGeometry& g = geometry_;
  Tensor x = scaled_window(arenas, window, g.bins, g.window_frames, g.spectrum_scale);
  // xw holds only the frames in [feature_window.start, feature_window.end), copied into a
  // contiguous stack tensor. For example, start 2 and end 5 give 3 frames.
  Tensor xw = arenas.stack().alloc({1, 2, g.bins, g.feature_window.end - g.feature_window.start});
  {
    const Tensor source =
        x.slice({whole(1),
                 whole(2),
                 whole(g.bins),
                 {static_cast<std::int64_t>(g.feature_window.start), static_cast<std::int64_t>(g.feature_window.end)}});
    copy_strided(xw, source);
  }
  Tensor erb = features_.forward(arenas, xw.view());
  Tensor spec =
      permute(xw.slice({whole(1), whole(2), whole(g.filter_bins), whole(xw.extent(3))}), arenas, {0, 1, 3, 2});
  DfnEncoderOutput encoded = encoder_.forward(arenas, std::move(erb), std::move(spec));

  const Tensor& embedding = encoded.embedding;
  // The head reads [N, 1, T, H], so the embedding [N, T, H] is copied under a new unit axis 1.
  Tensor head_input = arenas.stack().alloc({embedding.extent(0), 1, embedding.extent(1), embedding.extent(2)});
  copy_strided(head_input, embedding);
  Tensor probabilities = vad_decoder_.forward(arenas, std::move(head_input));
  // xw and x are released only after every stage that reads them or views of them has run.
  xw.release();
  x.release();

  for (Tensor& level : encoded.erb_outputs) level.release();
  encoded.embedding.release();
  encoded.spec_output.release();
  // The step's probability is the first of the head's output frames. The tensor is then released,
  // so only the float leaves the call.
  const float probability = element_at(probabilities, 0);
  probabilities.release();
  return probability;
}

}  // namespace nuv
