#pragma once

// Decoded SorvantCrnn and LumeqUnet models for the network and runner tests: the
// presets come from decode_preset(name, "analysis"); copies of their trees may be
// changed by a test (the copies' tensors are views of the file's, so the file must
// outlive them).

#include <memory>
#include <string>

#include "model_container/network/lumeq_unet_tree.h"
#include "model_container/network/sorvant_crnn_tree.h"
#include "networks/dfn_models.h"

namespace nuv::testing {

std::unique_ptr<SorvantCrnnTree> copy_tree(const SorvantCrnnTree& tree);
std::unique_ptr<LumeqUnetTree> copy_tree(const LumeqUnetTree& tree);

// `base` with another network tree (identifier, arena sizes and metadata copied).
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<SorvantCrnnTree> tree);
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<LumeqUnetTree> tree);

}  // namespace nuv::testing
