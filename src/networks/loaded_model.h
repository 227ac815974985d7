#pragma once

#include <memory>
#include <variant>

#include "networks/custom_layers/dfn/deep_filter_net.h"
#include "networks/custom_layers/dfn_vad/dfn_vad.h"
#include "networks/custom_layers/fast_enhancer/fast_enhancer.h"
#include "networks/custom_layers/lumeq_unet/lumeq_unet.h"
#include "networks/custom_layers/sorvant_crnn/sorvant_crnn.h"
#include "networks/loaded_model_kind.h"

namespace nuv {

// Passthrough: no network at all.
struct NoNetwork {
  static constexpr LoadedModel kLoadedModel = LoadedModel::Passthrough;
};

// The network object a ModelStorage owns. A network type N is plugged in as the
// alternative std::unique_ptr<N>, where N declares
// `static constexpr LoadedModel kLoadedModel`, and its destructor releases the
// tensors it keeps between steps (recurrent state) into the arenas of the same
// storage. The networks are views over the DecodedModel's parameter tree, which
// outlives them.
using NetworkSlot = std::variant<NoNetwork, std::unique_ptr<DeepFilterNet>, std::unique_ptr<DfnVad>,
                                 std::unique_ptr<FastEnhancer>, std::unique_ptr<SorvantCrnn>, std::unique_ptr<LumeqUnet>>;

}  // namespace nuv
