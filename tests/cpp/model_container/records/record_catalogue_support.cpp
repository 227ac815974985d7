/*
 * Loads the fixture tool's record catalogue once and checks each case by decoding its section with
 * the function named by the case's decoder string, then comparing the result in the catalogue's
 * JSON shape. load turns each JSON entry into a RecordCase, converting the hex section and region
 * to bytes. record_catalogue caches that list in a function-local static, and record_cases_for
 * filters it by decoder name. check_record_case installs the case's region in a
 * TensorDecodeContextScope only when the case has one, so inline tensors decode with no context.
 */
#include "model_container/records/record_catalogue_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "model_container/catalogue_support.h"
#include "model_container/container/deserialization/tensor_decode_context.h"
#include "model_container/record_json_support.h"
#include "model_container/records/block_params_decode.h"
#include "model_container/records/layer_params_decode.h"
#include "model_container/records/settings_decode.h"
#include "model_container/records/tensor_record.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

using nlohmann::json;

namespace {

using CaseDecoder = std::function<json(SectionReader&, const RecordJson&)>;

// Wraps a decode function into a uniform CaseDecoder: success becomes {"record": ...} through the
// RecordJson visitor, failure becomes {"error": ...}. That is the same one-key shape load builds
// for expected, so the two compare directly.
template <class Decode>
CaseDecoder decoder(Decode decode) {
  return [decode](SectionReader& reader, const RecordJson& to_json) -> json {
    auto result = decode(reader);
    if (!result.has_value()) return {{"error", testing::to_json(result.error())}};
    return {{"record", to_json(*result)}};
  };
}

// Built once on first call. The keys are the decoder strings the catalogue entries carry; a name
// missing here makes check_record_case fail with "no decoder for".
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
  // The tool is told to write its JSON to a file inside the temporary directory, and
  // run_fixture_tool reads that file back.
  const json entries = run_fixture_tool("record_cases '" + file + "'", file);
  std::vector<RecordCase> cases;
  for (const json& entry : entries) {
    RecordCase c;
    c.name = entry.at("name").get<std::string>();
    c.decoder = entry.at("decoder").get<std::string>();
    c.section = from_hex(entry.at("section").get<std::string>());
    // A null region marks an inline-tensor case: region stays empty, and check_record_case
    // installs no decode context for it.
    c.has_region = !entry.at("region").is_null();
    if (c.has_region) c.region = from_hex(entry.at("region").get<std::string>());
    c.section_base = entry.at("section_base").get<std::size_t>();
    // Keeping only the record or error field lets expected equal the decoder's output object
    // exactly; an entry with neither field throws from at.
    c.expected = entry.contains("record") ? json{{"record", entry.at("record")}} : json{{"error", entry.at("error")}};
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace

const std::vector<RecordCase>& record_catalogue() {
  // The function-local static runs the tool once per test program, on first use, and C++11 makes
  // that initialisation thread-safe.
  static const std::vector<RecordCase> cases = load();
  return cases;
}

std::vector<RecordCase> record_cases_for(const std::set<std::string>& names) {
  std::vector<RecordCase> selected;
  for (const RecordCase& c : record_catalogue()) {
    // Cases are copied in catalogue order; a name no case uses just selects nothing.
    if (names.count(c.decoder) != 0) selected.push_back(c);
  }
  return selected;
}

void check_record_case(const RecordCase& c) {
  SCOPED_TRACE(c.name);
  const auto found = decoders().find(c.decoder);
  // ASSERT returns from this void function, so no decode is attempted without a decoder.
  ASSERT_NE(found, decoders().end()) << "no decoder for " << c.decoder;

  // The section is placed at section_base modulo 64, so alignment checks in the reader see the
  // address the writer laid it out for.
  const AlignedBytes section(c.section, c.section_base);
  const AlignedBytes region(c.region);
  std::optional<TensorDecodeContextScope> scope;
  // The scope lives until this function returns, covering both the decode and the JSON conversion.
  if (c.has_region) scope.emplace(TensorDataRegion{region.data(), region.size()});

  SectionReader reader(section.data(), section.size());
  // The expected JSON counts tensor offsets from the region start for region cases and from the
  // section start for inline ones.
  const RecordJson to_json(TensorOrigin{c.has_region ? region.data() : section.data(), c.has_region});
  const json outcome = found->second(reader, to_json);
  EXPECT_EQ(outcome, c.expected);
  if (c.expected.contains("record")) {
    // Only a successful decode must consume the whole section; a failing one may stop anywhere.
    EXPECT_EQ(reader.consumed(), c.section.size());
  }
}

}  // namespace nuv::testing
