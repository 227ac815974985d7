/*
 * Builds ModelMetadata of each kind around one STFT config derived from an FFT size. Also builds a
 * DecodedModel whose id, arena sizes and metadata are set while its network stays at its default.
 */
#pragma once

// Decoded models built in place, for the runner tests: a Passthrough network
// under any metadata variant, with any arena sizes.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "model_container/decoded_model.h"
#include "model_container/metadata/model_metadata.h"

namespace nuv::testing {

inline StftConfig stft_with_fft(std::size_t fft_size) {
  // The FFT size is passed twice and halved for the last field, so the default 512 gives 512, 512
  // and 256.
  return StftConfig{48000, fft_size, fft_size, WindowType::Hann, false, fft_size / 2};
}

inline ModelMetadata metadata_of_kind(ModelMetadataKind kind, std::size_t fft_size = 512) {
  switch (kind) {
    case ModelMetadataKind::Enhancement:
      return {ModelMetadata::Enhancement{stft_with_fft(fft_size)}};
    case ModelMetadataKind::TseEnhancement: {
      ModelMetadata::TseEnhancement tse{stft_with_fft(fft_size)};
      // Only the target-speaker variant needs an embedding size set after construction.
      tse.speaker_embedding_size = 192;
      return {tse};
    }
    case ModelMetadataKind::Vad:
      return {ModelMetadata::Vad{stft_with_fft(fft_size)}};
    case ModelMetadataKind::Analysis:
      return {ModelMetadata::Analysis{stft_with_fft(fft_size), 100, 10}};
    case ModelMetadataKind::DefaultEnhancement:
      return {ModelMetadata::DefaultEnhancement{}};
    case ModelMetadataKind::Enrollment:
      return {ModelMetadata::Enrollment{stft_with_fft(fft_size), 50}};
  }
  // Only reached for a value outside the listed enumerators; it returns default-constructed
  // metadata.
  return {};
}

// All three arena sizes default to 0, so a model made from metadata alone asks for no arena space.
inline DecodedModel passthrough_model(ModelMetadata metadata, std::uint64_t state = 0, std::uint64_t stack = 0,
                                      std::uint64_t heap = 0) {
  DecodedModel model;
  model.id = "test-model";
  model.state_arena_size = state;
  model.stack_arena_size = stack;
  model.heap_arena_size = heap;
  model.metadata = std::move(metadata);
  return model;
}

}  // namespace nuv::testing
