/*
 * Builds and tears down a runner's storage. create allocates the arenas, then the input buffer,
 * and reports which of the two failed. Moves hand over the network and leave NoNetwork behind.
 * release fixes the teardown order for the destructor and for move assignment, and kind reads the
 * LoadedModel tag of whichever alternative the variant holds.
 */
#include "networks/model_storage.h"

#include <algorithm>
#include <utility>

#include "tensor_engine/size_arithmetic.h"

namespace nuv {

std::string storage_failure_message(const StorageFailure& failure) {
  // The part picks the prefix, and the arena error's name is appended.
  const char* what = failure.part == StorageFailure::Part::ArenaBlock ? "Failed to create arenas: "
                                                                      : "Failed to create the input buffer: ";
  return std::string(what) + arena_error_name(failure.error);
}

Expected<ModelStorage, StorageFailure> ModelStorage::create(const ArenaSizes& sizes, std::size_t input_length,
                                                            NetworkSlot network) {
  auto arenas = Arenas::create(sizes.state, sizes.stack, sizes.heap);
  if (const auto* error = std::get_if<ArenaError>(&arenas)) {
    // On either early return the `network` parameter is destroyed with this call, so the network
    // is released.
    return unexpected(StorageFailure{StorageFailure::Part::ArenaBlock, *error});
  }
  // max with 1 gives a zero-length request one element, so the buffer is never empty.
  auto input = AlignedBuffer::allocate_zeroed(std::max<std::size_t>(input_length, 1), sizeof(float), kArenaAlignment);
  if (const auto* error = std::get_if<ArenaError>(&input)) {
    return unexpected(StorageFailure{StorageFailure::Part::InputBuffer, *error});
  }
  return ModelStorage(std::move(network), std::get<AlignedBuffer>(std::move(input)),
                      std::get<std::unique_ptr<Arenas>>(std::move(arenas)));
}

ModelStorage::ModelStorage(NetworkSlot network, AlignedBuffer input, std::unique_ptr<Arenas> arenas) noexcept
    : input_(std::move(input)), arenas_(std::move(arenas)), network_(std::move(network)) {}

ModelStorage::ModelStorage(ModelStorage&& other) noexcept
    : input_(std::move(other.input_)),
      arenas_(std::move(other.arenas_)),
      network_(std::exchange(other.network_, NoNetwork{})) {}

ModelStorage& ModelStorage::operator=(ModelStorage&& other) noexcept {
  if (this != &other) {
    // This storage's own network, arenas and buffer are released first, network before arenas,
    // before the other's are taken over.
    release();
    network_ = std::exchange(other.network_, NoNetwork{});
    arenas_ = std::move(other.arenas_);
    input_ = std::move(other.input_);
  }
  return *this;
}

ModelStorage::~ModelStorage() { release(); }

void ModelStorage::release() noexcept {
  // The network's kept tensors refer to the arenas: they go first.
  network_ = NoNetwork{};
  arenas_.reset();
  input_ = AlignedBuffer();
}

LoadedModel ModelStorage::kind() const noexcept {
  return std::visit(
      [](const auto& network) -> LoadedModel {
        // NoNetwork is held by value; every other alternative is a unique_ptr, so the tag is read
        // from the pointee's type, with decay stripping the reference.
        if constexpr (std::is_same_v<std::decay_t<decltype(network)>, NoNetwork>) {
          return NoNetwork::kLoadedModel;
        } else {
          return std::decay_t<decltype(*network)>::kLoadedModel;
        }
      },
      network_);
}

void ModelStorage::clear_input() noexcept {
  const auto input = this->input();
  // The fill covers every element of the buffer, not only the frames of the last call.
  std::fill(input.begin(), input.end(), 0.0F);
}

}  // namespace nuv
