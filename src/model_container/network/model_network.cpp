/*
 * Reads a network's kind index, hands the reader to that architecture's tree decoder and wraps the
 * owned tree in a ModelNetwork. drop_model_network frees a tree early and leaves Passthrough
 * behind.
 */
#include "model_container/network/model_network.h"

namespace nuv {

Decoded<ModelNetwork> decode_model_network(SectionReader& reader) {
  // The index is read with kModelNetworkVariantCount as its bound and maps by the file's
  // numbering, so 0 selects SorvantCrnn and 1 Passthrough, not the variant's alternative order.
  NUV_TRY(const std::uint32_t index, reader.read_variant_index(kModelNetworkVariantCount, "ModelNetwork"));
  switch (static_cast<ModelNetworkKind>(index)) {
    case ModelNetworkKind::Passthrough:
      // Passthrough has no tree, so nothing more is read.
      return ModelNetwork(PassthroughNetwork{});
    case ModelNetworkKind::Dfn: {
      NUV_TRY(auto tree, decode_dfn_tree(reader));
      return ModelNetwork(std::move(tree));
    }
    case ModelNetworkKind::DfnVad: {
      NUV_TRY(auto tree, decode_dfn_vad_tree(reader));
      return ModelNetwork(std::move(tree));
    }
    case ModelNetworkKind::SorvantCrnn: {
      NUV_TRY(auto tree, decode_sorvant_crnn_tree(reader));
      return ModelNetwork(std::move(tree));
    }
    case ModelNetworkKind::LumeqUnet: {
      NUV_TRY(auto tree, decode_lumeq_unet_tree(reader));
      return ModelNetwork(std::move(tree));
    }
    case ModelNetworkKind::FastEnhancer: {
      NUV_TRY(auto tree, decode_fast_enhancer_tree(reader));
      return ModelNetwork(std::move(tree));
    }
    case ModelNetworkKind::TitaNet: {
      NUV_TRY(auto tree, decode_titanet_tree(reader));
      return ModelNetwork(std::move(tree));
    }
    default:
      return decode_failure(DecodeError::Other{kUnsupportedNetworkMessage});
  }
}

void drop_model_network(ModelNetwork&& network) noexcept {
  // Moving out and letting the local go frees the tree now; the moved-from
  // network is left as Passthrough.
  { [[maybe_unused]] const ModelNetwork released = std::move(network); }
  network = ModelNetwork();
}

}  // namespace nuv
