#pragma once

// Decoded records and network trees in the fixture tool's JSON record shape, so
// that the record and the network catalogue tests compare a reader's result with
// what the writer meant field by field.

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/network/dfn_tree.h"
#include "model_container/network/dfn_vad_tree.h"
#include "model_container/network/fast_enhancer_tree.h"
#include "model_container/network/lumeq_unet_tree.h"
#include "model_container/network/sorvant_crnn_tree.h"
#include "model_container/records/attention_pool_config.h"
#include "model_container/records/attention_pool_params.h"
#include "model_container/records/batch_norm_1d_params.h"
#include "model_container/records/conv1d_params.h"
#include "model_container/records/layer_norm_params.h"
#include "model_container/records/unet_encoder_stage_params.h"

namespace nuv::testing {

// Where tensor data offsets are counted from: the data region, or the section
// itself for inline tensors.
struct TensorOrigin {
  const std::byte* base;
  bool in_region;  // the tensor's form is "region", else "inline"
};

class RecordJson {
 public:
  explicit RecordJson(TensorOrigin origin) : origin_(origin) {}

  // Also checks that the tensor borrows its data (adds a test failure otherwise).
  nlohmann::json operator()(const Tensor& t) const;
  template <class T>
  nlohmann::json operator()(const std::optional<T>& value) const {
    return value.has_value() ? (*this)(*value) : nlohmann::json(nullptr);
  }
  template <class T, std::size_t N>
  nlohmann::json operator()(const std::array<T, N>& run) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : run) out.push_back((*this)(item));
    return out;
  }
  nlohmann::json operator()(std::size_t size) const { return size; }
  nlohmann::json operator()(bool flag) const { return flag; }
  nlohmann::json operator()(Activation activation) const { return static_cast<int>(activation); }
  nlohmann::json operator()(UpsampleConv kind) const { return static_cast<int>(kind); }

  // Layers.
  nlohmann::json operator()(const LinearParams& p) const { return pair(p); }
  nlohmann::json operator()(const Conv2dParams& p) const { return pair(p); }
  nlohmann::json operator()(const Conv1dParams& p) const { return pair(p); }
  nlohmann::json operator()(const LayerNormParams& p) const { return pair(p); }
  nlohmann::json operator()(const BatchNorm2dParams& p) const { return quad(p); }
  nlohmann::json operator()(const BatchNorm1dParams& p) const { return quad(p); }
  nlohmann::json operator()(const GruLayerParams& p) const;
  nlohmann::json operator()(const GruParams& p) const;

  // Blocks and settings.
  nlohmann::json operator()(const AttentionPoolConfig& c) const;
  nlohmann::json operator()(const Conv2dNormActParams& p) const;
  nlohmann::json operator()(const GroupedLinearParams& p) const;
  nlohmann::json operator()(const SqueezedGruParams& p) const;
  nlohmann::json operator()(const DfnEncoderParams& p) const;
  nlohmann::json operator()(const VadDecoderParams& p) const;
  nlohmann::json operator()(const deep_filter_net::VadConfig& c) const;
  nlohmann::json operator()(const SpeakerFusionConfig& c) const;
  nlohmann::json operator()(const AttentionPoolParams& p) const;
  nlohmann::json operator()(const UnetEncoderStageParams& p) const;
  nlohmann::json operator()(const ErbDecoderParams& p) const;
  nlohmann::json operator()(const DfDecoderParams& p) const;
  nlohmann::json operator()(const FilmFusionParams& p) const;
  nlohmann::json operator()(const FastEnhancerEncoderParams& p) const;
  nlohmann::json operator()(const RnnFormerBlockParams& p) const;
  nlohmann::json operator()(const RnnFormerParams& p) const;
  nlohmann::json operator()(const DecoderLayerParams& p) const;
  nlohmann::json operator()(const FastEnhancerDecoderParams& p) const;

  // Whole trees: {"kind", "config", "params"}.
  nlohmann::json operator()(const DfnTree& tree) const;
  nlohmann::json operator()(const DfnVadTree& tree) const;
  nlohmann::json operator()(const FastEnhancerTree& tree) const;
  nlohmann::json operator()(const SorvantCrnnTree& tree) const;
  nlohmann::json operator()(const LumeqUnetTree& tree) const;

 private:
  template <class Pair>
  nlohmann::json pair(const Pair& p) const {
    return {{"weight", (*this)(p.weight)}, {"bias", (*this)(p.bias)}};
  }
  template <class Quad>
  nlohmann::json quad(const Quad& p) const {
    return {{"weight", (*this)(p.weight)},
            {"bias", (*this)(p.bias)},
            {"running_mean", (*this)(p.running_mean)},
            {"running_var", (*this)(p.running_var)}};
  }
  // The configuration fields Dfn and DfnVad share.
  template <class Config>
  nlohmann::json common(const Config& c) const;

  TensorOrigin origin_;
};

}  // namespace nuv::testing
