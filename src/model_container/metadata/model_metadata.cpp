/*
 * Decodes ModelMetadata from a SectionReader and answers queries about the decoded value.
 * decode_model_metadata reads a variant index from 0 to 5, calls one per-variant decoder, and uses
 * wrap to lift that decoder's result into the variant. Each variant decoder reads its StftConfig
 * first, because decode_frame_count bounds every later frame count against that transform. The
 * query functions treat DefaultEnhancement as the fixed kDefaultEnhancementStft transform with no
 * look-ahead.
 */
#include "model_container/metadata/model_metadata.h"

#include <limits>
#include <type_traits>

#include "model_container/metadata/model_bounds.h"

namespace nuv {

namespace {

// A frame count that buffers are sized from (see model_bounds.h).
Decoded<std::size_t> decode_frame_count(SectionReader& reader, const StftConfig& stft) {
  NUV_TRY(const std::size_t frames, reader.read_size());
  // At 48000 Hz with an FFT size of 960, the limit is 60 × 48000 / 960 = 3000 frames.
  if (!frames_within_bounds(stft, frames)) {
    return decode_failure(DecodeError::Other{"frame count above one minute of frames in model metadata"});
  }
  return frames;
}

template <class EnhancementVariant>
Decoded<EnhancementVariant> decode_enhancement_tail(SectionReader& reader, EnhancementVariant variant) {
  // The variant arrives already holding its STFT and look-ahead, and these four optional records
  // follow them in this order.
  NUV_TRY(variant.default_enhancement_level, decode_optional_f32(reader));
  NUV_TRY(variant.enhancement_level_scale, decode_optional_f32(reader));
  NUV_TRY(variant.vad_config, decode_optional_vad_config(reader));
  NUV_TRY(variant.dynamic_oa_config, decode_optional_dynamic_oa_config(reader));
  return variant;
}

Decoded<ModelMetadata::Enhancement> decode_enhancement(SectionReader& reader) {
  ModelMetadata::Enhancement variant;
  NUV_TRY(variant.stft, decode_stft_config(reader));
  NUV_TRY(variant.lookahead_frames, decode_frame_count(reader, variant.stft));
  return decode_enhancement_tail(reader, variant);
}

Decoded<ModelMetadata::TseEnhancement> decode_tse_enhancement(SectionReader& reader) {
  ModelMetadata::TseEnhancement variant;
  NUV_TRY(variant.stft, decode_stft_config(reader));
  NUV_TRY(variant.lookahead_frames, decode_frame_count(reader, variant.stft));
  // The embedding size is not bounded by frame count; only the fields read through
  // decode_frame_count are.
  NUV_TRY(variant.speaker_embedding_size, reader.read_size());
  return decode_enhancement_tail(reader, variant);
}

Decoded<ModelMetadata::Vad> decode_vad(SectionReader& reader) {
  ModelMetadata::Vad variant;
  NUV_TRY(variant.stft, decode_stft_config(reader));
  NUV_TRY(variant.lookahead_frames, decode_frame_count(reader, variant.stft));
  NUV_TRY(variant.vad_config, decode_vad_config(reader));
  return variant;
}

Decoded<ModelMetadata::Analysis> decode_analysis(SectionReader& reader) {
  ModelMetadata::Analysis variant;
  NUV_TRY(variant.stft, decode_stft_config(reader));
  NUV_TRY(variant.window_frames, decode_frame_count(reader, variant.stft));
  NUV_TRY(variant.min_frames, decode_frame_count(reader, variant.stft));
  NUV_TRY(variant.risk_weights, decode_f32_triple(reader));
  NUV_TRY(variant.streaming_config, decode_optional_streaming_config(reader));
  return variant;
}

Decoded<ModelMetadata::Enrollment> decode_enrollment(SectionReader& reader) {
  ModelMetadata::Enrollment variant;
  NUV_TRY(variant.stft, decode_stft_config(reader));
  NUV_TRY(variant.input_frames, decode_frame_count(reader, variant.stft));
  // The three sizes are read as plain varints with no bound check.
  for (std::size_t& size : variant.further_sizes) {
    NUV_TRY(size, reader.read_size());
  }
  return variant;
}

template <class V>
Decoded<ModelMetadata> wrap(Decoded<V> decoded) {
  // Moves the error across unchanged, so a failure deep in a variant reaches the caller as it was.
  if (!decoded) return unexpected(std::move(decoded).error());
  return ModelMetadata{std::move(decoded).value()};
}

}  // namespace

Decoded<std::optional<float>> decode_optional_f32(SectionReader& reader) {
  return read_optional<float>(reader, "Option<f32>", [](SectionReader& r) { return r.read_f32(); });
}

Decoded<std::array<float, 3>> decode_f32_triple(SectionReader& reader) {
  std::array<float, 3> values{};
  for (float& value : values) {
    NUV_TRY(value, reader.read_f32());
  }
  return values;
}

Decoded<ModelMetadata> decode_model_metadata(SectionReader& reader) {
  // A count of 6 rejects any index above 5 before the switch, so the switch sees only valid kinds.
  NUV_TRY(const std::uint32_t index, reader.read_variant_index(6, "ModelMetadata"));
  switch (static_cast<ModelMetadataKind>(index)) {
    case ModelMetadataKind::Enhancement:
      return wrap(decode_enhancement(reader));
    case ModelMetadataKind::TseEnhancement:
      return wrap(decode_tse_enhancement(reader));
    case ModelMetadataKind::Vad:
      return wrap(decode_vad(reader));
    case ModelMetadataKind::Analysis:
      return wrap(decode_analysis(reader));
    case ModelMetadataKind::DefaultEnhancement:
      // This variant has no stored fields and consumes nothing after the index.
      return ModelMetadata{ModelMetadata::DefaultEnhancement{}};
    case ModelMetadataKind::Enrollment:
      return wrap(decode_enrollment(reader));
  }
  return decode_failure(DecodeError::UnexpectedVariant{"ModelMetadata", 0, 5, index});  // unreachable
}

const StftConfig& stft_config(const ModelMetadata& metadata) noexcept {
  return std::visit(
      [](const auto& variant) -> const StftConfig& {
        // DefaultEnhancement has no stft member, so the fixed transform is returned in its place;
        // the reference stays valid because the constant has static storage.
        if constexpr (std::is_same_v<std::decay_t<decltype(variant)>, ModelMetadata::DefaultEnhancement>) {
          return kDefaultEnhancementStft;
        } else {
          return variant.stft;
        }
      },
      metadata.variant);
}

std::size_t lookahead_frames(const ModelMetadata& metadata) noexcept {
  // Analysis, DefaultEnhancement and Enrollment fall through to 0.
  if (const auto* v = metadata.get_if<ModelMetadata::Enhancement>()) return v->lookahead_frames;
  if (const auto* v = metadata.get_if<ModelMetadata::TseEnhancement>()) return v->lookahead_frames;
  if (const auto* v = metadata.get_if<ModelMetadata::Vad>()) return v->lookahead_frames;
  return 0;
}

std::uint32_t optimal_sample_rate(const ModelMetadata& metadata) noexcept { return stft_config(metadata).sample_rate; }

std::size_t optimal_block_size(const ModelMetadata& metadata, std::uint32_t sample_rate) noexcept {
  const StftConfig& stft = stft_config(metadata);
  // rate * hop / native, exactly: split hop by the native rate so that no
  // product can wrap around (decoding guarantees a non-zero native rate).
  const std::uint64_t rate = sample_rate;
  // With the default transform (48000 Hz, hop 480) and a rate of 16000, whole is 0, rest is 480,
  // and the result is 16000 × 480 / 48000 = 160.
  const std::uint64_t whole = stft.hop_size / stft.sample_rate;
  const std::uint64_t rest = stft.hop_size % stft.sample_rate;  // below 2^32, so rate * rest fits
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  // The rate is 0 here only when the result is 0, and the guard keeps the division defined.
  if (rate != 0 && whole > kMax / rate) return kMax;
  const std::uint64_t head = rate * whole;
  const std::uint64_t tail = rate * rest / stft.sample_rate;
  // Adding head and tail could exceed SIZE_MAX, so that case saturates instead.
  return head > kMax - tail ? kMax : head + tail;
}

}  // namespace nuv
