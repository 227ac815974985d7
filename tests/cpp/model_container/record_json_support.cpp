/*
 * Turns decoded records into JSON in the shape the fixture tools write, so a test can compare a
 * whole tree with one equality. Each operator() handles one record type and passes its fields back
 * through (*this), recursing down to tensors. Tensors are written with their values, shape and
 * data offset from origin_.base, and checking that each one is borrowed is a side effect of the
 * conversion. The tree overloads add a kind name and split the output into config and params
 * objects.
 */
#include "model_container/record_json_support.h"

#include <gtest/gtest.h>

namespace nuv::testing {

using nlohmann::json;

// Values are the len() consecutive elements from data(), widened to double for JSON.
json RecordJson::operator()(const Tensor& t) const {
  json values = json::array();
  for (std::size_t i = 0; i < t.len(); ++i) values.push_back(static_cast<double>(t.data()[i]));
  json dims = json::array();
  json strides = json::array();
  // All kMaxRank dims and strides are written, including unused trailing slots, so two layouts
  // compare entry by entry.
  for (std::size_t k = 0; k < kMaxRank; ++k) {
    dims.push_back(t.dims()[k]);
    strides.push_back(static_cast<std::uint64_t>(t.strides()[k]));
  }
  // Every decoded tensor must borrow its data; a tensor with any other storage kind fails the test
  // while its JSON is still produced.
  EXPECT_EQ(t.storage_kind(), TensorStorageKind::Borrowed);
  // data_offset is the byte distance from origin_.base; e.g. data starting 16 bytes into the
  // region gives 16. form reflects only the origin's flag, not anything about the tensor.
  return {{"form", origin_.in_region ? "region" : "inline"},
          {"data_offset", reinterpret_cast<const std::byte*>(t.data()) - origin_.base},
          {"len", t.len()},
          {"rank", t.rank()},
          {"dims", dims},
          {"strides", strides},
          {"values", values}};
}

json RecordJson::operator()(const GruLayerParams& p) const {
  return {{"weight_ih", (*this)(p.weight_ih)},
          {"weight_hh", (*this)(p.weight_hh)},
          {"bias_ih", (*this)(p.bias_ih)},
          {"bias_hh", (*this)(p.bias_hh)}};
}

json RecordJson::operator()(const GruParams& p) const {
  // num_layers is written beside the layer slots, so a count that disagrees with the slots shows
  // up in the comparison.
  return {{"num_layers", p.num_layers}, {"layers", (*this)(p.layers)}};
}

json RecordJson::operator()(const AttentionPoolConfig& c) const {
  return {{"hidden_sizes", (*this)(c.hidden_sizes)},
          {"hidden_activation", (*this)(c.hidden_activation)},
          {"output_activation", (*this)(c.output_activation)},
          {"temperature", static_cast<double>(c.temperature)}};
}

json RecordJson::operator()(const Conv2dNormActParams& p) const {
  return {{"conv", (*this)(p.conv)}, {"separable", (*this)(p.separable)}, {"norm", (*this)(p.norm)}};
}

json RecordJson::operator()(const GroupedLinearParams& p) const {
  return {{"groups", p.groups}, {"layers", (*this)(p.layers)}};
}

json RecordJson::operator()(const SqueezedGruParams& p) const {
  return {{"input_layer", (*this)(p.input_layer)}, {"gru", (*this)(p.gru)}, {"output_layer", (*this)(p.output_layer)}};
}

json RecordJson::operator()(const DfnEncoderParams& p) const {
  return {{"erb_blocks", (*this)(p.erb_blocks)},
          {"spec_blocks", (*this)(p.spec_blocks)},
          {"spec_embedding", (*this)(p.spec_embedding)},
          {"gru", (*this)(p.gru)}};
}

json RecordJson::operator()(const VadDecoderParams& p) const {
  return {{"input_block", (*this)(p.input_block)},
          {"feature_layer", (*this)(p.feature_layer)},
          {"channel_layer", (*this)(p.channel_layer)},
          {"block_count", p.block_count},
          {"extra_blocks", (*this)(p.extra_blocks)}};
}

json RecordJson::operator()(const deep_filter_net::VadConfig& c) const {
  return {{"spare_size", c.spare_size},
          {"channels", c.channels},
          {"kernel", {c.kernel[0], c.kernel[1]}},
          {"extra_blocks", c.extra_blocks},
          {"lookahead", c.lookahead}};
}

json RecordJson::operator()(const SpeakerFusionConfig& c) const {
  return {
      {"feature_size", c.feature_size}, {"embedding_size", c.embedding_size}, {"hidden_size", (*this)(c.hidden_size)}};
}

json RecordJson::operator()(const AttentionPoolParams& p) const {
  // The norm is flattened into the keys norm_weight and norm_bias instead of a nested object.
  return {{"norm_weight", (*this)(p.norm.weight)},           {"norm_bias", (*this)(p.norm.bias)},
          {"score_projection", (*this)(p.score_projection)}, {"spare_size", p.spare_size},
          {"hidden_layers", (*this)(p.hidden_layers)},       {"output_projection", (*this)(p.output_projection)}};
}

json RecordJson::operator()(const UnetEncoderStageParams& p) const {
  return {{"conv1", (*this)(p.conv1)},
          {"norm1", (*this)(p.norm1)},
          {"conv2", (*this)(p.conv2)},
          {"norm2", (*this)(p.norm2)}};
}

json RecordJson::operator()(const ErbDecoderParams& p) const {
  return {{"gru", (*this)(p.gru)},       {"skip3", (*this)(p.skip3)},   {"level3", (*this)(p.level3)},
          {"skip2", (*this)(p.skip2)},   {"level2", (*this)(p.level2)}, {"skip1", (*this)(p.skip1)},
          {"level1", (*this)(p.level1)}, {"skip0", (*this)(p.skip0)},   {"mask", (*this)(p.mask)}};
}

json RecordJson::operator()(const DfDecoderParams& p) const {
  return {{"gru", (*this)(p.gru)}, {"skip", (*this)(p.skip)}, {"coef_layer", (*this)(p.coef_layer)}};
}

json RecordJson::operator()(const FilmFusionParams& p) const {
  return {{"film_hidden", (*this)(p.film_hidden)}, {"film_out", (*this)(p.film_out)}};
}

json RecordJson::operator()(const FastEnhancerEncoderParams& p) const {
  return {{"spare_size", p.spare_size}, {"input", (*this)(p.input)}, {"layers", (*this)(p.layers)}};
}

json RecordJson::operator()(const RnnFormerBlockParams& p) const {
  return {{"gru", (*this)(p.gru)},
          {"gru_out", (*this)(p.gru_out)},
          {"ffn_in", (*this)(p.ffn_in)},
          {"ffn_out", (*this)(p.ffn_out)},
          {"block_out", (*this)(p.block_out)}};
}

json RecordJson::operator()(const RnnFormerParams& p) const {
  return {{"linear_in", (*this)(p.linear_in)}, {"linear_out", (*this)(p.linear_out)}, {"conv_in", (*this)(p.conv_in)},
          {"conv_out", (*this)(p.conv_out)},   {"spare_size", p.spare_size},          {"blocks", (*this)(p.blocks)}};
}

json RecordJson::operator()(const DecoderLayerParams& p) const {
  return {{"conv1", (*this)(p.conv1)}, {"conv2", (*this)(p.conv2)}};
}

json RecordJson::operator()(const FastEnhancerDecoderParams& p) const {
  return {{"spare_size", p.spare_size},
          {"merge", (*this)(p.merge)},
          {"output", (*this)(p.output)},
          {"layers", (*this)(p.layers)}};
}

json RecordJson::operator()(const FastEnhancerTree& tree) const {
  const FastEnhancerConfig& c = tree.config;
  // The config keys are listed by hand, so a FastEnhancerConfig field is compared only once it
  // appears here.
  const json config = {{"fft_size", c.fft_size},
                       {"channels", c.channels},
                       {"io_kernel", c.io_kernel},
                       {"fstride", c.fstride},
                       {"decoder_kernel", c.decoder_kernel},
                       {"decoder_layers", c.decoder_layers},
                       {"encoder_kernel", c.encoder_kernel},
                       {"lookahead", c.lookahead},
                       {"encoder_layers", c.encoder_layers},
                       {"lookahead_layers", c.lookahead_layers},
                       {"window_frames", c.window_frames},
                       {"rnnformer_blocks", c.rnnformer_blocks},
                       {"rnnformer_channels", c.rnnformer_channels},
                       {"rnnformer_bins", c.rnnformer_bins},
                       {"ffn_size", c.ffn_size},
                       {"activation", (*this)(c.activation)}};
  const FastEnhancerParams& p = tree.params;
  return {{"kind", "FastEnhancer"},
          {"config", config},
          {"params",
           {{"encoder", (*this)(p.encoder)}, {"rnnformer", (*this)(p.rnnformer)}, {"decoder", (*this)(p.decoder)}}}};
}

// Keys shared by the DfnTree and DfnVadTree configs; each tree overload adds its own keys to the
// object this returns.
template <class Config>
json RecordJson::common(const Config& c) const {
  return {{"fft_size", c.fft_size},
          {"hop_size", c.hop_size},
          {"erb_bands", c.erb_bands},
          {"filter_bins", c.filter_bins},
          {"window_frames", c.window_frames},
          {"window_lookahead", c.window_lookahead},
          {"input_lookahead", c.input_lookahead},
          {"input_kernel", {c.input_kernel[0], c.input_kernel[1]}},
          {"kernel", {c.kernel[0], c.kernel[1]}},
          {"channels", c.channels},
          {"separable", c.separable},
          {"embedding_size", c.embedding_size},
          {"encoder_gru_layers", c.encoder_gru_layers},
          {"linear_groups", c.linear_groups}};
}

json RecordJson::operator()(const DfnTree& tree) const {
  const DfnConfig& c = tree.config;
  // Built in steps because the Dfn-only keys are added to what common returns.
  json config = common(c);
  config["upsample"] = (*this)(c.upsample);
  config["erb_gru_layers"] = c.erb_gru_layers;
  config["df_gru_layers"] = c.df_gru_layers;
  config["erb_activation"] = (*this)(c.erb_activation);
  config["df_activation"] = (*this)(c.df_activation);
  // Settings that are absent come out as JSON null, which the dfn tree test uses to check that vad
  // is null exactly when vad_decoder is not.
  config["vad"] = (*this)(c.vad);
  config["speaker_fusion"] = (*this)(c.speaker_fusion);
  const DfnParams& p = tree.params;
  return {{"kind", "Dfn"},
          {"config", config},
          {"params",
           {{"erb_filterbank", (*this)(p.erb_filterbank)},
            {"encoder", (*this)(p.encoder)},
            {"erb_decoder", (*this)(p.erb_decoder)},
            {"df_decoder", (*this)(p.df_decoder)},
            {"vad_decoder", (*this)(p.vad_decoder)},
            {"conditioner", (*this)(p.conditioner)},
            {"inverse_filterbank", (*this)(p.inverse_filterbank)}}}};
}

json RecordJson::operator()(const DfnVadTree& tree) const {
  json config = common(tree.config);
  // The voice-activity tree adds only vad to the common keys, and its params hold just the
  // filterbank, encoder and vad decoder.
  config["vad"] = (*this)(tree.config.vad);
  const DfnVadParams& p = tree.params;
  return {{"kind", "DfnVad"},
          {"config", config},
          {"params",
           {{"erb_filterbank", (*this)(p.erb_filterbank)},
            {"encoder", (*this)(p.encoder)},
            {"vad_decoder", (*this)(p.vad_decoder)}}}};
}

json RecordJson::operator()(const SorvantCrnnTree& tree) const {
  const SorvantCrnnConfig& c = tree.config;
  const SorvantCrnnParams& p = tree.params;
  json conv_layers = json::array();
  for (const SorvantConvLayerParams& layer : p.conv_layers)
    conv_layers.push_back({(*this)(layer.conv), (*this)(layer.norm)});
  // The heads' parameters use the keys head1_params and head2_params, apart from the config's
  // head1 and head2 settings.
  return {{"kind", "SorvantCrnn"},
          {"config",
           {{"segment_frames", c.segment_frames},
            {"segment_hop", c.segment_hop},
            {"conv1_channels", c.conv1_channels},
            {"conv2_channels", c.conv2_channels},
            {"conv_channels", c.conv_channels},
            {"kernel", (*this)(c.kernel)},
            {"pool1_size", (*this)(c.pool1_size)},
            {"pool2_size", (*this)(c.pool2_size)},
            {"pool3_size", (*this)(c.pool3_size)},
            {"gru_layers", c.gru_layers},
            {"gru_hidden", c.gru_hidden},
            {"head1_outputs", c.head1_outputs},
            {"head2_outputs", c.head2_outputs},
            {"head1", (*this)(c.head1)},
            {"head2", (*this)(c.head2)}}},
          {"params",
           {{"conv_layers", conv_layers},
            {"gru", (*this)(p.gru)},
            {"head1_params", (*this)(p.head1)},
            {"head2_params", (*this)(p.head2)}}}};
}

json RecordJson::operator()(const LumeqUnetTree& tree) const {
  const LumeqUnetConfig& c = tree.config;
  const LumeqUnetParams& p = tree.params;
  return {{"kind", "LumeqUnet"},
          {"config",
           {{"fft_size", c.fft_size},
            {"spare_size", c.spare_size},
            {"base_channels", c.base_channels},
            {"kernel", (*this)(c.kernel)},
            {"num_stages", c.num_stages},
            {"head1_outputs", c.head1_outputs},
            {"head2_outputs", c.head2_outputs},
            {"head1", (*this)(c.head1)},
            {"head2", (*this)(c.head2)}}},
          {"params",
           {{"encoder", {{"spare_size", p.encoder_spare_size}, {"stages", (*this)(p.stages)}}},
            {"bottleneck", (*this)(p.bottleneck)},
            {"projection", (*this)(p.projection)},
            {"head1_params", (*this)(p.head1)},
            {"head2_params", (*this)(p.head2)}}}};
}

}  // namespace nuv::testing
