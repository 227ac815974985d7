#pragma once

#include <cstddef>
#include <optional>

namespace nuv {

// The settings of DeepFilterNet's speaker conditioning.
struct SpeakerFusionConfig {
  std::size_t feature_size = 0;            // D, width of the modulated features
  std::size_t embedding_size = 0;          // S, width of a speaker embedding
  std::optional<std::size_t> hidden_size;  // absent: S

  bool operator==(const SpeakerFusionConfig&) const = default;
};

}  // namespace nuv
