/*
 * Implements the preset and tree helpers used by the network and runner tests. decode_preset reads
 * a fixture preset into an aligned buffer owned by the returned DecodedPreset and deserializes the
 * container over it. copy_tree rebuilds a network tree record by record through a family of copy
 * overloads, whose Tensor copies are views of the original's. with_tree puts such a tree into a
 * fresh DecodedModel that takes its other fields from a base. Because the copied tensors view the
 * file's data, the DecodedPreset must outlive every tree and model made from it.
 */
#include "networks/analysis_models.h"
#include "networks/dfn_models.h"

#include <stdexcept>
#include <utility>

#include "model_container/container/container_reader.h"
#include "support/dfn_model_files.h"

namespace nuv::testing {

namespace {

// Every overload is declared before the templates that reach it.
Tensor copy(const Tensor& t);
LinearParams copy(const LinearParams& p);
Conv2dParams copy(const Conv2dParams& p);
BatchNorm2dParams copy(const BatchNorm2dParams& p);
Conv2dNormActParams copy(const Conv2dNormActParams& p);
GroupedLinearParams copy(const GroupedLinearParams& p);
GruLayerParams copy(const GruLayerParams& p);
VadDecoderParams copy(const VadDecoderParams& p);
FilmFusionParams copy(const FilmFusionParams& p);
RnnFormerBlockParams copy(const RnnFormerBlockParams& p);
DecoderLayerParams copy(const DecoderLayerParams& p);
LayerNormParams copy(const LayerNormParams& p);
AttentionPoolParams copy(const AttentionPoolParams& p);
UnetEncoderStageParams copy(const UnetEncoderStageParams& p);
SorvantConvLayerParams copy(const SorvantConvLayerParams& p);

// The base case returns a view, not new storage. A test may then reassign or slice a tensor in the
// copy without changing the original tree's record.
Tensor copy(const Tensor& t) { return t.view(); }
// An absent record stays absent; otherwise the value is copied with the overload for T. A test can
// then reset an optional layer in the copy, as the refusal tests do, while the original keeps it.
template <class T>
std::optional<T> copy(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  return copy(*value);
}
// Copies element by element, so each optional or record inside the array gets its own copy.
template <class T, std::size_t N>
std::array<T, N> copy(const std::array<T, N>& values) {
  std::array<T, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = copy(values[i]);
  return out;
}
LinearParams copy(const LinearParams& p) { return {copy(p.weight), copy(p.bias)}; }
Conv2dParams copy(const Conv2dParams& p) { return {copy(p.weight), copy(p.bias)}; }
BatchNorm2dParams copy(const BatchNorm2dParams& p) {
  return {copy(p.weight), copy(p.bias), copy(p.running_mean), copy(p.running_var)};
}
Conv2dNormActParams copy(const Conv2dNormActParams& p) { return {copy(p.conv), copy(p.separable), copy(p.norm)}; }
// Plain settings such as the group count are copied by value next to the copied records, here and
// in the later overloads.
GroupedLinearParams copy(const GroupedLinearParams& p) { return {p.groups, copy(p.layers)}; }
GruLayerParams copy(const GruLayerParams& p) {
  return {copy(p.weight_ih), copy(p.weight_hh), copy(p.bias_ih), copy(p.bias_hh)};
}
GruParams copy(const GruParams& p) { return {p.num_layers, copy(p.layers)}; }
SqueezedGruParams copy(const SqueezedGruParams& p) { return {copy(p.input_layer), copy(p.gru), copy(p.output_layer)}; }
DfnEncoderParams copy(const DfnEncoderParams& p) {
  return {copy(p.erb_blocks), copy(p.spec_blocks), copy(p.spec_embedding), copy(p.gru)};
}
VadDecoderParams copy(const VadDecoderParams& p) {
  return {copy(p.input_block), copy(p.feature_layer), copy(p.channel_layer), p.block_count, copy(p.extra_blocks)};
}
ErbDecoderParams copy(const ErbDecoderParams& p) {
  return {copy(p.gru),   copy(p.skip3),  copy(p.level3), copy(p.skip2), copy(p.level2),
          copy(p.skip1), copy(p.level1), copy(p.skip0),  copy(p.mask)};
}
DfDecoderParams copy(const DfDecoderParams& p) { return {copy(p.gru), copy(p.skip), copy(p.coef_layer)}; }
FilmFusionParams copy(const FilmFusionParams& p) { return {copy(p.film_hidden), copy(p.film_out)}; }
RnnFormerBlockParams copy(const RnnFormerBlockParams& p) {
  return {copy(p.gru), copy(p.gru_out), copy(p.ffn_in), copy(p.ffn_out), copy(p.block_out)};
}
DecoderLayerParams copy(const DecoderLayerParams& p) { return {copy(p.conv1), copy(p.conv2)}; }
LayerNormParams copy(const LayerNormParams& p) { return {copy(p.weight), copy(p.bias)}; }
AttentionPoolParams copy(const AttentionPoolParams& p) {
  return {copy(p.norm), copy(p.score_projection), p.spare_size, copy(p.hidden_layers), copy(p.output_projection)};
}
UnetEncoderStageParams copy(const UnetEncoderStageParams& p) {
  return {copy(p.conv1), copy(p.norm1), copy(p.conv2), copy(p.norm2)};
}
SorvantConvLayerParams copy(const SorvantConvLayerParams& p) { return {copy(p.conv), copy(p.norm)}; }

// Builds a new model field by field rather than copying base. Base keeps its own network, and only
// the id, the three arena sizes and the metadata carry over.
template <class Tree>
DecodedModel replace_tree(const DecodedModel& base, std::unique_ptr<Tree> tree) {
  DecodedModel model;
  model.id = base.id;
  model.state_arena_size = base.state_arena_size;
  model.stack_arena_size = base.stack_arena_size;
  model.heap_arena_size = base.heap_arena_size;
  // The tree becomes a unique_ptr to const, so the model holds it read-only while the caller's
  // tree is consumed.
  model.network = ModelNetwork(ModelNetwork::Tree(std::unique_ptr<const Tree>(std::move(tree))));
  model.metadata = base.metadata;
  return model;
}

}  // namespace

// The DecodedPreset is heap-allocated before deserializing, so the file bytes the model borrows
// keep their address when the returned pointer moves. If the container does not decode, a
// runtime_error naming the preset is thrown.
std::unique_ptr<DecodedPreset> decode_preset(const std::string& preset, const std::string& tool) {
  // The model member starts default-constructed and is filled only after a successful decode.
  auto decoded =
      std::make_unique<DecodedPreset>(DecodedPreset{AlignedBytes(read_file(fixture_preset_path(tool, preset))), {}});
  auto model = deserialize_model_container(decoded->file.data(), decoded->file.size());
  if (!model) throw std::runtime_error("the preset " + preset + " does not decode");
  decoded->model = std::move(*model);
  return decoded;
}

// The config is copied by value, and each parameter record goes through its copy overload, in the
// order of the DfnParams aggregate.
std::unique_ptr<DfnTree> copy_tree(const DfnTree& tree) {
  const DfnParams& p = tree.params;
  return std::make_unique<DfnTree>(
      DfnTree{tree.config,
              {copy(p.erb_filterbank), copy(p.encoder), copy(p.erb_decoder), copy(p.df_decoder), copy(p.vad_decoder),
               copy(p.conditioner), copy(p.inverse_filterbank)}});
}

std::unique_ptr<DfnVadTree> copy_tree(const DfnVadTree& tree) {
  const DfnVadParams& p = tree.params;
  return std::make_unique<DfnVadTree>(
      DfnVadTree{tree.config, {copy(p.erb_filterbank), copy(p.encoder), copy(p.vad_decoder)}});
}

// The encoder, rnnformer and decoder are rebuilt as nested aggregates, copying their spare sizes
// as values and their records through copy.
std::unique_ptr<FastEnhancerTree> copy_tree(const FastEnhancerTree& tree) {
  const FastEnhancerParams& p = tree.params;
  const auto& e = p.encoder;
  const auto& r = p.rnnformer;
  const auto& d = p.decoder;
  return std::make_unique<FastEnhancerTree>(FastEnhancerTree{
      tree.config,
      {{e.spare_size, copy(e.input), copy(e.layers)},
       {copy(r.linear_in), copy(r.linear_out), copy(r.conv_in), copy(r.conv_out), r.spare_size, copy(r.blocks)},
       {d.spare_size, copy(d.merge), copy(d.output), copy(d.layers)}}});
}

std::unique_ptr<SorvantCrnnTree> copy_tree(const SorvantCrnnTree& tree) {
  const SorvantCrnnParams& p = tree.params;
  return std::make_unique<SorvantCrnnTree>(
      SorvantCrnnTree{tree.config, {copy(p.conv_layers), copy(p.gru), copy(p.head1), copy(p.head2)}});
}

std::unique_ptr<LumeqUnetTree> copy_tree(const LumeqUnetTree& tree) {
  const LumeqUnetParams& p = tree.params;
  return std::make_unique<LumeqUnetTree>(LumeqUnetTree{
      tree.config,
      {p.encoder_spare_size, copy(p.stages), copy(p.bottleneck), copy(p.projection), copy(p.head1), copy(p.head2)}});
}

// One overload per tree type forwards to replace_tree, so each tree type is wrapped in the network
// variant the same way.
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<DfnTree> tree) {
  return replace_tree(base, std::move(tree));
}
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<DfnVadTree> tree) {
  return replace_tree(base, std::move(tree));
}
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<FastEnhancerTree> tree) {
  return replace_tree(base, std::move(tree));
}
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<SorvantCrnnTree> tree) {
  return replace_tree(base, std::move(tree));
}
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<LumeqUnetTree> tree) {
  return replace_tree(base, std::move(tree));
}

}  // namespace nuv::testing
