/*
 * Assembles and runs one DeepFilterNet step. Small helpers turn DfnConfig into each stage's
 * settings, in member order. forward scales the window, derives ERB and low-bin spectrum features
 * from the encoder's frames, encodes them, optionally runs the VAD head and FiLM, and decodes band
 * gains and deep-filter coefficients. It then filters the K low bins, joins them with the raw high
 * bins of the output frame, and applies the gains. Only the returned tensors outlive the call.
 */
#include "networks/custom_layers/dfn/deep_filter_net.h"

#include <cstdint>
#include <string>
#include <utility>

#include "networks/custom_layers/common/complex_spectrogram_filter.h"
#include "networks/custom_layers/dfn/scaled_window.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/permute.h"

namespace nuv {

namespace {

// The braced list fills DfnEncoderSettings by position, so its order must follow the order in
// which that struct declares its fields.
DfnEncoderSettings encoder_settings(const DfnConfig& c) {
  return {c.erb_bands,     c.filter_bins,    c.channels,           c.input_kernel,    c.kernel,
          c.linear_groups, c.embedding_size, c.encoder_gru_layers, c.input_lookahead, c.separable};
}

// The up-sampling kind is checked once the encoder stands, before the ERB decoder.
ErbDecoderSettings erb_decoder_settings(const DfnConfig& c) {
  // Only pixel-shuffle up-sampling is built. This check runs while erb_decoder_ is initialised,
  // which happens after the encoder has been built.
  if (c.upsample != UpsampleConv::PixelShuffle) {
    fatal("not implemented: Transposed upsampling convolution not supported yet");
  }
  // When the config leaves the ERB activation unset, it falls back to Sigmoid.
  return {c.erb_bands,      c.channels, c.embedding_size, c.linear_groups,
          c.erb_gru_layers, c.kernel,   c.separable,      c.erb_activation.value_or(Activation::Sigmoid)};
}

DfDecoderSettings df_decoder_settings(const DfnConfig& c) {
  // The values follow the field order of DfDecoderSettings. The coefficient activation falls back
  // to Tanh when unset.
  return {c.filter_bins,   c.window_frames, c.channels,  c.embedding_size,
          c.linear_groups, c.df_gru_layers, c.separable, c.df_activation.value_or(Activation::Tanh)};
}

std::optional<VadDecoder> vad_decoder(const DfnConfig& c, const DfnParams& p) {
  // A config without a VAD section means no head. A config with one but without params is fatal.
  if (!c.vad) return std::nullopt;
  if (!p.vad_decoder) fatal("Expected VAD decoder params");
  const auto& head = *c.vad;
  return VadDecoder({head.kernel, c.embedding_size, 1, head.channels, head.extra_blocks, head.lookahead},
                    *p.vad_decoder);
}

std::optional<FilmFusion> film(const DfnConfig& c, const DfnParams& p) {
  if (!c.speaker_fusion) return std::nullopt;
  if (!p.conditioner) fatal("Expected conditioner params");
  const SpeakerFusionConfig& fusion = *c.speaker_fusion;
  // An unset hidden size falls back to S. For example, S = 192 gives film_hidden 192 → 192.
  return FilmFusion(*p.conditioner, fusion.embedding_size, fusion.hidden_size.value_or(fusion.embedding_size),
                    fusion.feature_size);
}

DfnGeometrySettings geometry_settings(const DfnConfig& c) {
  return {c.fft_size,      c.hop_size,         c.erb_bands,       c.filter_bins,
          c.window_frames, c.window_lookahead, c.input_lookahead, c.input_kernel[0]};
}

// whole covers a full axis [0, extent). range converts unsigned bounds into SliceRange's signed
// ones.
SliceRange whole(std::size_t extent) { return {0, static_cast<std::int64_t>(extent)}; }
SliceRange range(std::size_t start, std::size_t end) {
  return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

}  // namespace

// Members are initialised in declaration order, so the stages are built and fail in that order,
// and the geometry is checked last.
DeepFilterNet::DeepFilterNet(const DfnConfig& config, const DfnParams& params, const StftConfig& transform)
    : encoder_(encoder_settings(config), params.encoder),
      erb_decoder_(erb_decoder_settings(config), params.erb_decoder),
      df_decoder_(df_decoder_settings(config), params.df_decoder),
      vad_decoder_(vad_decoder(config, params)),
      film_(film(config, params)),
      geometry_(dfn_geometry("Dfn", geometry_settings(config), transform)),
      features_{&params.erb_filterbank, true},
      mask_{&params.inverse_filterbank},
      embedding_size_(config.embedding_size) {
  // The two filterbanks are checked with their dimensions swapped: one maps F bins to ERB bands,
  // the other maps bands back to bins.
  check_filterbank("Dfn erb_filterbank", params.erb_filterbank, geometry_.bins, geometry_.erb_bands);
  check_filterbank("Dfn inverse_filterbank", params.inverse_filterbank, geometry_.erb_bands, geometry_.bins);
  // FiLM's output replaces the embedding that both decoders read, so its modulated width must be
  // H.
  if (film_ && film_->feature_size() != embedding_size_) {
    fatal("Dfn speaker_fusion feature_size must equal embedding_size: " + std::to_string(film_->feature_size()) +
          " against " + std::to_string(embedding_size_));
  }
}

DfnOutput DeepFilterNet::forward(Arenas& arenas, const Tensor& window, OptionalTensor speaker) {
  const DfnGeometry& g = geometry_;
  const std::size_t bins = g.bins;
  const std::size_t k = g.filter_bins;
  const std::size_t frames = g.window_frames;

  // 1-4: the scaled window, the encoder's frames of it, and its two feature sets.
  // Both feature sets read the encoder's frames in place, through views of the window.
  Tensor x = scaled_window(arenas, window, bins, frames, g.spectrum_scale);
  // Only the feature_window frames of the window feed the encoder. Later, the complex filter reads
  // all L frames.
  const SliceRange encoder_frames = range(g.feature_window.start, g.feature_window.end);
  Tensor erb = features_.forward(arenas, x.slice({whole(1), whole(2), whole(bins), encoder_frames}));
  // The first K bins are permuted from [1, 2, K, T] to [1, 2, T, K] in the stack arena.
  Tensor spec = permute(x.slice({whole(1), whole(2), whole(k), encoder_frames}), arenas, {0, 1, 3, 2});

  // 5: the encoder.
  DfnEncoderOutput encoded = encoder_.forward(arenas, std::move(erb), std::move(spec));
  // The embedding is moved out so FiLM can replace it while the encoder's other outputs stay in
  // place.
  Tensor embedding = std::move(encoded.embedding);

  // 6: the voice-activity head reads the unconditioned embedding.
  DfnOutput out;
  if (vad_decoder_) {
    // This builds a [B, 1, T, H] copy with a channel axis inserted, which the head consumes. The
    // embedding itself stays unconditioned and unchanged.
    Tensor head_input = arenas.stack().alloc({embedding.extent(0), 1, embedding.extent(1), embedding.extent(2)});
    copy_strided(head_input, embedding);
    out.vad = vad_decoder_->forward(arenas, std::move(head_input));
  }

  // 7: speaker conditioning.
  if (speaker) {
    if (film_) {
      embedding = film_->forward(arenas, std::move(*speaker), std::move(embedding));
    } else {
      // Without FiLM the consumed speaker tensor is released unused.
      speaker->release();
    }
  }

  // 8-11: band gains, deep-filter coefficients, the filtered low bins.
  Tensor mask = erb_decoder_.forward(arenas, embedding, encoded.erb_outputs);
  Tensor coefficients = df_decoder_.forward(arenas, embedding, encoded.spec_output);
  Tensor filtered = ComplexSpectrogramFilter::forward(arenas, x.slice({whole(1), whole(2), whole(k), whole(frames)}),
                                                      std::move(coefficients));

  // 12: the frame [1, 2, 1, F]: filtered bins first, then the enhanced frame's high bins,
  // read from the contiguous window [1, 2, F, L] at that frame.
  Tensor frame = arenas.stack().alloc({1, 2, 1, bins});
  {
    Tensor low = frame.slice({whole(1), whole(2), whole(1), whole(k)});
    copy_strided(low, filtered);
    // The raw reads below assume a contiguous [1, 2, F, L] layout, with element (c, f, l) at c·F·L
    // + f·L + l. For example, F = 481, L = 5 and output_frame 2 put imaginary bin 100 at 2405 +
    // 500 + 2 = 2907.
    check_range(0, 2 * bins * frames, x.len());
    (void)checked_index(g.output_frame, frames);
    for (std::size_t c = 0; c < 2; ++c) {
      const float* source = x.data() + c * bins * frames + g.output_frame;
      float* high = frame.data() + c * bins;
      // Bins K … F − 1 are copied unfiltered from the output frame.
      for (std::size_t f = k; f < bins; ++f) high[f] = source[f * frames];
    }
  }

  // 13-15: gains over all bins, and the scale taken back out.
  out.spectrum = mask_.apply(arenas, mask, frame, g.spectrum_scale);

  // Every temporary of the step is released here. Only out's tensors survive the call.
  frame.release();
  x.release();
  filtered.release();
  mask.release();
  embedding.release();
  for (Tensor& level : encoded.erb_outputs) level.release();
  encoded.spec_output.release();
  return out;
}

void DeepFilterNet::reset() {
  // Only the encoder and the two decoders are reset, because they hold the three GRU states.
  encoder_.reset();
  erb_decoder_.reset();
  df_decoder_.reset();
}

std::optional<std::size_t> DeepFilterNet::speaker_embedding_size() const noexcept {
  // Without FiLM no speaker embedding is taken.
  if (!film_) return std::nullopt;
  return film_->embedding_size();
}

}  // namespace nuv
