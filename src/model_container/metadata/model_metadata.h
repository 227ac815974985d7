#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/metadata/dynamic_oa_config.h"
#include "model_container/metadata/stft_config.h"
#include "model_container/metadata/streaming_config.h"
#include "model_container/metadata/vad_config.h"

namespace nuv {

// The variant numbers as stored in model files.
enum class ModelMetadataKind : std::uint32_t {
  Enhancement = 0,
  TseEnhancement = 1,
  Vad = 2,
  Analysis = 3,
  DefaultEnhancement = 4,
  Enrollment = 5,
};

// How to drive a model: its transform, look-ahead, levels, detector defaults,
// mixer settings and analysis windows. Immutable after decoding; owns no heap
// memory.
struct ModelMetadata {
  struct Enhancement {
    StftConfig stft;
    std::size_t lookahead_frames = 0;
    std::optional<float> default_enhancement_level;  // 1.0 when absent
    std::optional<float> enhancement_level_scale;    // 1.0 when absent
    std::optional<metadata::VadConfig> vad_config;   // kept, unused
    std::optional<DynamicOaConfig> dynamic_oa_config;
    bool operator==(const Enhancement&) const = default;
  };
  struct TseEnhancement {
    StftConfig stft;
    std::size_t lookahead_frames = 0;
    std::size_t speaker_embedding_size = 0;
    std::optional<float> default_enhancement_level;
    std::optional<float> enhancement_level_scale;
    std::optional<metadata::VadConfig> vad_config;
    std::optional<DynamicOaConfig> dynamic_oa_config;
    bool operator==(const TseEnhancement&) const = default;
  };
  struct Vad {
    StftConfig stft;
    std::size_t lookahead_frames = 0;
    metadata::VadConfig vad_config;
    bool operator==(const Vad&) const = default;
  };
  struct Analysis {
    StftConfig stft;
    std::size_t window_frames = 0;  // frames of the analysis window, the most the analyzer accepts
    std::size_t min_frames = 0;     // the fewest frames the analyzer accepts
    std::array<float, 3> risk_weights{};
    std::optional<StreamingConfig> streaming_config;  // kept, unused
    bool operator==(const Analysis&) const = default;
  };
  // No fields; stands for kDefaultEnhancementStft with no look-ahead, both
  // levels 1.0, no detector and no mixer settings.
  struct DefaultEnhancement {
    bool operator==(const DefaultEnhancement&) const = default;
  };
  struct Enrollment {
    StftConfig stft;
    std::size_t input_frames = 0;
    std::array<std::size_t, 3> further_sizes{};  // kept; the enrollment runner reads the first two
    bool operator==(const Enrollment&) const = default;
  };

  // Alternative index == file index == ModelMetadataKind.
  using Variant = std::variant<Enhancement, TseEnhancement, Vad, Analysis, DefaultEnhancement, Enrollment>;
  Variant variant = DefaultEnhancement{};

  ModelMetadataKind kind() const noexcept { return static_cast<ModelMetadataKind>(variant.index()); }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&variant);
  }

  bool operator==(const ModelMetadata&) const = default;
};

// The fixed transform of ModelMetadata::DefaultEnhancement.
inline constexpr StftConfig kDefaultEnhancementStft{48000, 960, 960, WindowType::Hann, false, 480};

// The transform every consumer uses: the variant's own, or the fixed one.
const StftConfig& stft_config(const ModelMetadata& metadata) noexcept;
// lookahead_frames of Enhancement, TseEnhancement and Vad; 0 for the others.
std::size_t lookahead_frames(const ModelMetadata& metadata) noexcept;
// The native sample rate.
std::uint32_t optimal_sample_rate(const ModelMetadata& metadata) noexcept;
// Samples of one model hop at `sample_rate`: sample_rate * hop / native rate,
// rounded down; saturates at SIZE_MAX where the exact quotient does not fit.
std::size_t optimal_block_size(const ModelMetadata& metadata, std::uint32_t sample_rate) noexcept;

// The enumeration index (32-bit varint, 0..5) then the variant's fields.
Decoded<ModelMetadata> decode_model_metadata(SectionReader& reader);
Decoded<std::optional<float>> decode_optional_f32(SectionReader& reader);
Decoded<std::array<float, 3>> decode_f32_triple(SectionReader& reader);

}  // namespace nuv
