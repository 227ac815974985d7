#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/network/dfn_tree.h"
#include "model_container/network/dfn_vad_tree.h"
#include "model_container/network/fast_enhancer_tree.h"
#include "model_container/network/lumeq_unet_tree.h"
#include "model_container/network/model_network_kind.h"
#include "model_container/network/sorvant_crnn_tree.h"

namespace nuv {

// No network: the enhancement runner leaves the audio unchanged.
struct PassthroughNetwork {
  static constexpr ModelNetworkKind kKind = ModelNetworkKind::Passthrough;
};

// The network's parameter tree, owned by the DecodedModel and immutable
// after decoding. Each architecture's tree is one allocation, held as
// std::unique_ptr<const Tree> where Tree has `static constexpr
// ModelNetworkKind kKind`; an architecture gets decoded by adding its tree
// type to Tree below and its case to decode_model_network. Its tensors borrow
// the container's data region, so releasing a tree never reads them.
class ModelNetwork {
 public:
  using Tree = std::variant<PassthroughNetwork, std::unique_ptr<const DfnTree>, std::unique_ptr<const DfnVadTree>,
                            std::unique_ptr<const FastEnhancerTree>, std::unique_ptr<const SorvantCrnnTree>,
                            std::unique_ptr<const LumeqUnetTree>>;

  ModelNetwork() = default;
  explicit ModelNetwork(Tree tree) : tree_(std::move(tree)) {}

  ModelNetworkKind kind() const noexcept {
    return std::visit([](const auto& tree) { return kind_of(tree); }, tree_);
  }

  // The tree of architecture T, or null when the network is another one.
  template <class T>
  const T* tree_if() const noexcept {
    if constexpr (std::is_same_v<T, PassthroughNetwork>) {
      return std::get_if<PassthroughNetwork>(&tree_);
    } else {
      const auto* owner = std::get_if<std::unique_ptr<const T>>(&tree_);
      return owner != nullptr ? owner->get() : nullptr;
    }
  }

 private:
  static ModelNetworkKind kind_of(const PassthroughNetwork&) noexcept { return PassthroughNetwork::kKind; }
  template <class T>
  static ModelNetworkKind kind_of(const std::unique_ptr<const T>&) noexcept {
    return T::kKind;
  }

  Tree tree_;
};

// The message of a network whose architecture this build cannot decode yet.
inline constexpr std::string_view kUnsupportedNetworkMessage =
    "Model network architecture not supported by this version of the library";

// The enumeration index (32-bit varint, 0..6) then the variant's tree.
// Passthrough reads nothing more. On failure nothing of the tree survives.
Decoded<ModelNetwork> decode_model_network(SectionReader& reader);

// Releases a tree; borrowed tensors are left untouched.
void drop_model_network(ModelNetwork&& network) noexcept;

}  // namespace nuv
