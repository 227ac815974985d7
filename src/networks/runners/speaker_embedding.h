#pragma once

#include <cstddef>
#include <cstdint>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The argument of set_speaker_embedding: the embedding and the length its
// caller declares for it. Only read; the runner keeps no reference to it.
struct SpeakerEmbedding {
  const Tensor& tensor;
  std::size_t declared_length = 0;
};

// What set_speaker_embedding did. A refusal leaves the stored embedding as it was.
struct SpeakerEmbeddingOutcome {
  enum class Status : std::uint8_t { Stored, LengthMismatch, NotSupported };
  Status status = Status::NotSupported;
  std::size_t expected_length = 0;  // LengthMismatch only
  std::size_t given_length = 0;     // LengthMismatch only

  static SpeakerEmbeddingOutcome stored() noexcept { return {Status::Stored}; }
  static SpeakerEmbeddingOutcome not_supported() noexcept { return {Status::NotSupported}; }
  static SpeakerEmbeddingOutcome length_mismatch(std::size_t expected, std::size_t given) noexcept {
    return {Status::LengthMismatch, expected, given};
  }
};

// A contiguous Owned copy of `source` (any strides), with its shape and rank.
// Allocates; every element read is checked against the source's len.
Tensor copy_speaker_embedding(const Tensor& source);

}  // namespace nuv
