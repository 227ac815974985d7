#include "model_container/records/record_catalogue_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "model_container/catalogue_support.h"
#include "model_container/container/deserialization/tensor_decode_context.h"
#include "model_container/records/block_params_decode.h"
#include "model_container/records/layer_params_decode.h"
#include "model_container/records/settings_decode.h"
#include "model_container/records/tensor_record.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

using nlohmann::json;

namespace {

std::vector<std::byte> from_hex(const std::string& hex) {
  std::vector<std::byte> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::byte>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

// Where tensor data offsets are counted from: the region, or the section when inline.
struct Origin {
  const std::byte* region;  // null without a region
  const std::byte* section;
};

class RecordJson {
 public:
  explicit RecordJson(Origin origin) : origin_(origin) {}

  json operator()(const Tensor& t) const {
    const auto* data = reinterpret_cast<const std::byte*>(t.data());
    const std::byte* base = origin_.region != nullptr ? origin_.region : origin_.section;
    json values = json::array();
    for (std::size_t i = 0; i < t.len(); ++i) values.push_back(static_cast<double>(t.data()[i]));
    json dims = json::array();
    json strides = json::array();
    for (std::size_t k = 0; k < kMaxRank; ++k) {
      dims.push_back(t.dims()[k]);
      strides.push_back(static_cast<std::uint64_t>(t.strides()[k]));
    }
    EXPECT_EQ(t.storage_kind(), TensorStorageKind::Borrowed);
    return {{"form", origin_.region != nullptr ? "region" : "inline"},
            {"data_offset", data - base},
            {"len", t.len()},
            {"rank", t.rank()},
            {"dims", dims},
            {"strides", strides},
            {"values", values}};
  }
  template <class T>
  json operator()(const std::optional<T>& value) const {
    return value.has_value() ? (*this)(*value) : json(nullptr);
  }
  template <class T, std::size_t N>
  json operator()(const std::array<T, N>& run) const {
    json out = json::array();
    for (const auto& item : run) out.push_back((*this)(item));
    return out;
  }
  json operator()(std::size_t size) const { return size; }
  json operator()(Activation activation) const { return static_cast<int>(activation); }
  json operator()(UpsampleConv kind) const { return static_cast<int>(kind); }
  json operator()(const LinearParams& p) const { return pair(p); }
  json operator()(const Conv2dParams& p) const { return pair(p); }
  json operator()(const Conv1dParams& p) const { return pair(p); }
  json operator()(const BatchNorm2dParams& p) const { return quad(p); }
  json operator()(const BatchNorm1dParams& p) const { return quad(p); }
  json operator()(const LayerNormParams& p) const { return {{"weight", (*this)(p.weight)}, {"bias", (*this)(p.bias)}}; }
  json operator()(const AttentionPoolConfig& c) const {
    return {{"hidden_sizes", (*this)(c.hidden_sizes)},
            {"hidden_activation", (*this)(c.hidden_activation)},
            {"output_activation", (*this)(c.output_activation)},
            {"temperature", static_cast<double>(c.temperature)}};
  }
  json operator()(const Conv2dNormActParams& p) const {
    return {{"conv", (*this)(p.conv)}, {"separable", (*this)(p.separable)}, {"norm", (*this)(p.norm)}};
  }
  json operator()(const GroupedLinearParams& p) const {
    return {{"groups", p.groups}, {"layers", (*this)(p.layers)}};
  }
  json operator()(const GruLayerParams& p) const {
    return {{"weight_ih", (*this)(p.weight_ih)},
            {"weight_hh", (*this)(p.weight_hh)},
            {"bias_ih", (*this)(p.bias_ih)},
            {"bias_hh", (*this)(p.bias_hh)}};
  }
  json operator()(const GruParams& p) const { return {{"num_layers", p.num_layers}, {"layers", (*this)(p.layers)}}; }
  json operator()(const SqueezedGruParams& p) const {
    return {{"input_layer", (*this)(p.input_layer)},
            {"gru", (*this)(p.gru)},
            {"output_layer", (*this)(p.output_layer)}};
  }
  json operator()(const DfnEncoderParams& p) const {
    return {{"erb_blocks", (*this)(p.erb_blocks)},
            {"spec_blocks", (*this)(p.spec_blocks)},
            {"spec_embedding", (*this)(p.spec_embedding)},
            {"gru", (*this)(p.gru)}};
  }
  json operator()(const VadDecoderParams& p) const {
    return {{"input_block", (*this)(p.input_block)},
            {"feature_layer", (*this)(p.feature_layer)},
            {"channel_layer", (*this)(p.channel_layer)},
            {"block_count", p.block_count},
            {"extra_blocks", (*this)(p.extra_blocks)}};
  }
  json operator()(const deep_filter_net::VadConfig& c) const {
    return {{"spare_size", c.spare_size},
            {"channels", c.channels},
            {"kernel", {c.kernel[0], c.kernel[1]}},
            {"extra_blocks", c.extra_blocks},
            {"lookahead", c.lookahead}};
  }
  json operator()(const SpeakerFusionConfig& c) const {
    return {{"feature_size", c.feature_size},
            {"embedding_size", c.embedding_size},
            {"hidden_size", (*this)(c.hidden_size)}};
  }
  json operator()(const AttentionPoolParams& p) const {
    return {{"norm_weight", (*this)(p.norm.weight)},
            {"norm_bias", (*this)(p.norm.bias)},
            {"score_projection", (*this)(p.score_projection)},
            {"spare_size", p.spare_size},
            {"hidden_layers", (*this)(p.hidden_layers)},
            {"output_projection", (*this)(p.output_projection)}};
  }
  json operator()(const UnetEncoderStageParams& p) const {
    return {{"conv1", (*this)(p.conv1)}, {"norm1", (*this)(p.norm1)}, {"conv2", (*this)(p.conv2)},
            {"norm2", (*this)(p.norm2)}};
  }

 private:
  template <class Pair>
  json pair(const Pair& p) const {
    return {{"weight", (*this)(p.weight)}, {"bias", (*this)(p.bias)}};
  }
  template <class Quad>
  json quad(const Quad& p) const {
    return {{"weight", (*this)(p.weight)},
            {"bias", (*this)(p.bias)},
            {"running_mean", (*this)(p.running_mean)},
            {"running_var", (*this)(p.running_var)}};
  }

  Origin origin_;
};

using CaseDecoder = std::function<json(SectionReader&, const RecordJson&)>;

template <class Decode>
CaseDecoder decoder(Decode decode) {
  return [decode](SectionReader& reader, const RecordJson& to_json) -> json {
    auto result = decode(reader);
    if (!result.has_value()) return {{"error", testing::to_json(result.error())}};
    return {{"record", to_json(*result)}};
  };
}

const std::map<std::string, CaseDecoder>& decoders() {
  static const std::map<std::string, CaseDecoder> table{
      {"Tensor", decoder(decode_tensor)},
      {"LinearParams", decoder(decode_linear_params)},
      {"Conv2dParams", decoder(decode_conv2d_params)},
      {"Conv1dParams", decoder(decode_conv1d_params)},
      {"BatchNorm2dParams", decoder(decode_batch_norm_2d_params)},
      {"BatchNorm1dParams", decoder(decode_batch_norm_1d_params)},
      {"LayerNormParams", decoder(decode_layer_norm_params)},
      {"Activation", decoder(decode_activation)},
      {"Option<Activation>", decoder(decode_optional_activation)},
      {"Option<usize>", decoder(decode_optional_usize)},
      {"OptionalUsizeTriple", decoder(decode_optional_usize_triple)},
      {"SizePair", decoder(decode_usize_pair)},
      {"AttentionPoolConfig", decoder(decode_hidden_layers_config)},
      {"Conv2dNormActParams", decoder(decode_conv2d_norm_act_params)},
      {"GroupedLinearParams", decoder(decode_grouped_linear_params)},
      {"GruParams", decoder(decode_gru_params)},
      {"SqueezedGruParams", decoder(decode_squeezed_gru_params)},
      {"DfnEncoderParams", decoder(decode_dfn_encoder_params)},
      {"VadDecoderParams", decoder(decode_vad_decoder_params)},
      {"deep_filter_net::VadConfig", decoder(decode_dfn_vad_config)},
      {"Option<deep_filter_net::VadConfig>", decoder(decode_optional_dfn_vad_config)},
      {"Option<SpeakerFusionConfig>", decoder(decode_optional_speaker_fusion_config)},
      {"UpsampleConv", decoder(decode_upsample_conv)},
      {"AttentionPoolParams", decoder(decode_attention_pool_params)},
      {"UnetEncoderStageParams", decoder(decode_unet_encoder_stage_params)},
  };
  return table;
}

std::vector<RecordCase> load() {
  const TemporaryDirectory directory;
  const std::string file = directory.file("record_cases.json");
  const std::string command =
      "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel.record_cases '" + file + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  std::ifstream in(file);
  const json entries = json::parse(in);
  std::vector<RecordCase> cases;
  for (const json& entry : entries) {
    RecordCase c;
    c.name = entry.at("name").get<std::string>();
    c.decoder = entry.at("decoder").get<std::string>();
    c.section = from_hex(entry.at("section").get<std::string>());
    c.has_region = !entry.at("region").is_null();
    if (c.has_region) c.region = from_hex(entry.at("region").get<std::string>());
    c.section_base = entry.at("section_base").get<std::size_t>();
    c.expected = entry.contains("record") ? json{{"record", entry.at("record")}} : json{{"error", entry.at("error")}};
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace

const std::vector<RecordCase>& record_catalogue() {
  static const std::vector<RecordCase> cases = load();
  return cases;
}

std::vector<RecordCase> record_cases_for(const std::set<std::string>& names) {
  std::vector<RecordCase> selected;
  for (const RecordCase& c : record_catalogue()) {
    if (names.count(c.decoder) != 0) selected.push_back(c);
  }
  return selected;
}

void check_record_case(const RecordCase& c) {
  SCOPED_TRACE(c.name);
  const auto found = decoders().find(c.decoder);
  ASSERT_NE(found, decoders().end()) << "no decoder for " << c.decoder;

  const AlignedBytes section(c.section, c.section_base);
  const AlignedBytes region(c.region);
  std::optional<TensorDecodeContextScope> scope;
  if (c.has_region) scope.emplace(TensorDataRegion{region.data(), region.size()});

  SectionReader reader(section.data(), section.size());
  const RecordJson to_json(Origin{c.has_region ? region.data() : nullptr, section.data()});
  const json outcome = found->second(reader, to_json);
  EXPECT_EQ(outcome, c.expected);
  if (c.expected.contains("record")) {
    EXPECT_EQ(reader.consumed(), c.section.size());
  }
}

}  // namespace nuv::testing
