#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "model_container/container/deserialization/expected.h"
#include "networks/loaded_model.h"
#include "tensor_engine/arena/aligned_buffer.h"
#include "tensor_engine/arena/arenas.h"

namespace nuv {

// The byte sizes of a model's three arenas, as its file states them (outside
// input: every use is checked).
struct ArenaSizes {
  std::size_t state = 0;
  std::size_t stack = 0;
  std::size_t heap = 0;
};

// Which allocation of ModelStorage::create failed, and why.
struct StorageFailure {
  enum class Part : std::uint8_t { ArenaBlock, InputBuffer };
  Part part = Part::ArenaBlock;
  ArenaError error = ArenaError::TooManyElements;
};

// "Failed to create arenas: {kind}" or "Failed to create the input buffer: {kind}".
std::string storage_failure_message(const StorageFailure& failure);

// Everything a runner computes in: its network, the arena block with its three
// arenas, and a zeroed, 64-byte aligned f32 input buffer (the look-back window
// of the enhancement and voice-activity runners, the window of the analyzer).
// All of it is allocated here, once; nothing of it is ever reallocated, so the
// input buffer's address is stable for the storage's life.
//
// Move-only. Moving keeps every address: the arenas and the network live in
// records of their own, which the network's kept tensors point into.
// Destruction releases the network first (its kept tensors go back into the
// arenas), then the arenas with their block, then the input buffer.
class ModelStorage {
 public:
  // 1. The arenas over one block of align64(state) + align64(stack) + heap bytes.
  // 2. The input buffer of max(input_length, 1) f32 elements: a count above
  //    2^61 - 1 gives TooManyElements, one whose byte size rounds above
  //    2^63 - 64 gives InvalidAlign, a failed allocation OutOfMemory.
  // Step 1 runs first, so a block failure is reported before an input-buffer
  // failure. On failure nothing stays allocated and the network is released.
  static Expected<ModelStorage, StorageFailure> create(const ArenaSizes& sizes, std::size_t input_length,
                                                       NetworkSlot network);

  ModelStorage(ModelStorage&& other) noexcept;
  ModelStorage& operator=(ModelStorage&& other) noexcept;
  ModelStorage(const ModelStorage&) = delete;
  ModelStorage& operator=(const ModelStorage&) = delete;
  ~ModelStorage();

  [[nodiscard]] LoadedModel kind() const noexcept;

  // The network of type N, or null when the storage holds another kind.
  template <class N>
  [[nodiscard]] N* network_if() noexcept {
    if constexpr (std::is_same_v<N, NoNetwork>) {
      return std::get_if<NoNetwork>(&network_);
    } else {
      auto* owner = std::get_if<std::unique_ptr<N>>(&network_);
      return owner != nullptr ? owner->get() : nullptr;
    }
  }
  template <class N>
  [[nodiscard]] const N* network_if() const noexcept {
    return const_cast<ModelStorage*>(this)->network_if<N>();
  }

  [[nodiscard]] Arenas& arenas() noexcept { return *arenas_; }
  [[nodiscard]] const Arenas& arenas() const noexcept { return *arenas_; }

  // The whole input buffer: max(N, 1) elements.
  [[nodiscard]] std::span<float> input() noexcept { return {input_.floats(), input_.count()}; }
  [[nodiscard]] std::span<const float> input() const noexcept { return {input_.floats(), input_.count()}; }
  [[nodiscard]] const AlignedBuffer& input_buffer() const noexcept { return input_; }

  // Zero-fills the whole input buffer in place.
  void clear_input() noexcept;

 private:
  ModelStorage(NetworkSlot network, AlignedBuffer input, std::unique_ptr<Arenas> arenas) noexcept;
  void release() noexcept;

  // Destroyed in reverse: the network before the arenas its tensors refer to.
  AlignedBuffer input_;
  std::unique_ptr<Arenas> arenas_;
  NetworkSlot network_;
};

}  // namespace nuv
