/*
 * Supports the DFN-family network tests: it loads the fixture tool's dfn catalogue, turns decoded
 * trees into the tool's JSON shape and runs shared checks for a given network kind. A case is
 * either a bare network field with its tensor region in hex, decoded directly under a
 * TensorDecodeContextScope, or a whole model file read through deserialize_model_container.
 * TreeJson records each tensor's offset from the region start instead of its address, so expected
 * JSON does not depend on where a buffer lands. dfn_catalogue caches the cases in a function-local
 * static, so the tool runs once per process.
 */
#include "model_container/network/dfn_catalogue_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "model_container/catalogue_support.h"
#include "model_container/container/container_reader.h"
#include "model_container/container/deserialization/tensor_decode_context.h"
#include "model_container/decoded_model.h"
#include "support/allocation_counter.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

using nlohmann::json;

namespace {

// Reads two hex digits per byte. An odd trailing digit is dropped because size / 2 rounds down,
// and std::stoul throws on a pair that is not hex.
std::vector<std::byte> from_hex(const std::string& hex) {
  std::vector<std::byte> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::byte>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

// Holds one operator() overload per parameter or config type. Each builds the JSON object the tool
// writes for that type: absent optionals become null, std::array runs become JSON arrays and enums
// become their integer values.
class TreeJson {
 public:
  explicit TreeJson(const std::byte* region) : region_(region) {}

  // Writes out all kMaxRank dims and strides, unused ones included, with the values widened to
  // double. The data pointer is turned into a byte offset from region_, so a decoded tensor
  // compares equal only if it points at the same place in the region as the tool expects.
  json operator()(const Tensor& t) const {
    json values = json::array();
    for (std::size_t i = 0; i < t.len(); ++i) values.push_back(static_cast<double>(t.data()[i]));
    json dims = json::array();
    json strides = json::array();
    for (std::size_t k = 0; k < kMaxRank; ++k) {
      dims.push_back(t.dims()[k]);
      strides.push_back(static_cast<std::uint64_t>(t.strides()[k]));
    }
    // Every tensor in a decoded tree must borrow from the region rather than own a copy.
    EXPECT_EQ(t.storage_kind(), TensorStorageKind::Borrowed);
    return {{"form", "region"},
            {"data_offset", reinterpret_cast<const std::byte*>(t.data()) - region_},
            {"len", t.len()},
            {"rank", t.rank()},
            {"dims", dims},
            {"strides", strides},
            {"values", values}};
  }
  template <class T>
  json operator()(const std::optional<T>& value) const {
    // An absent optional becomes JSON null, whatever T is.
    return value.has_value() ? (*this)(*value) : json(nullptr);
  }
  template <class T, std::size_t N>
  json operator()(const std::array<T, N>& run) const {
    json out = json::array();
    for (const auto& item : run) out.push_back((*this)(item));
    return out;
  }
  json operator()(std::size_t size) const { return size; }
  json operator()(bool flag) const { return flag; }
  // Enums are written as their integer values, matching the numbers the tool writes.
  json operator()(Activation activation) const { return static_cast<int>(activation); }
  json operator()(UpsampleConv kind) const { return static_cast<int>(kind); }
  json operator()(const LinearParams& p) const { return {{"weight", (*this)(p.weight)}, {"bias", (*this)(p.bias)}}; }
  json operator()(const Conv2dParams& p) const { return {{"weight", (*this)(p.weight)}, {"bias", (*this)(p.bias)}}; }
  json operator()(const BatchNorm2dParams& p) const {
    return {{"weight", (*this)(p.weight)},
            {"bias", (*this)(p.bias)},
            {"running_mean", (*this)(p.running_mean)},
            {"running_var", (*this)(p.running_var)}};
  }
  json operator()(const Conv2dNormActParams& p) const {
    return {{"conv", (*this)(p.conv)}, {"separable", (*this)(p.separable)}, {"norm", (*this)(p.norm)}};
  }
  json operator()(const GroupedLinearParams& p) const { return {{"groups", p.groups}, {"layers", (*this)(p.layers)}}; }
  json operator()(const GruLayerParams& p) const {
    return {{"weight_ih", (*this)(p.weight_ih)},
            {"weight_hh", (*this)(p.weight_hh)},
            {"bias_ih", (*this)(p.bias_ih)},
            {"bias_hh", (*this)(p.bias_hh)}};
  }
  json operator()(const GruParams& p) const { return {{"num_layers", p.num_layers}, {"layers", (*this)(p.layers)}}; }
  json operator()(const SqueezedGruParams& p) const {
    return {{"input_layer", (*this)(p.input_layer)}, {"gru", (*this)(p.gru)}, {"output_layer", (*this)(p.output_layer)}};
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
    return {{"feature_size", c.feature_size}, {"embedding_size", c.embedding_size}, {"hidden_size", (*this)(c.hidden_size)}};
  }
  json operator()(const ErbDecoderParams& p) const {
    return {{"gru", (*this)(p.gru)},     {"skip3", (*this)(p.skip3)}, {"level3", (*this)(p.level3)},
            {"skip2", (*this)(p.skip2)}, {"level2", (*this)(p.level2)}, {"skip1", (*this)(p.skip1)},
            {"level1", (*this)(p.level1)}, {"skip0", (*this)(p.skip0)}, {"mask", (*this)(p.mask)}};
  }
  json operator()(const DfDecoderParams& p) const {
    return {{"gru", (*this)(p.gru)}, {"skip", (*this)(p.skip)}, {"coef_layer", (*this)(p.coef_layer)}};
  }
  json operator()(const FilmFusionParams& p) const {
    return {{"film_hidden", (*this)(p.film_hidden)}, {"film_out", (*this)(p.film_out)}};
  }

  // A template because DfnConfig and the DfnVad tree's config are different types that share these
  // fields.
  template <class Config>
  json common(const Config& c) const {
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

  // A Dfn tree adds the decoder and upsampling settings, its VAD and speaker-fusion configs, and
  // seven parameter groups. A DfnVad tree adds only its VAD config and three groups.
  json operator()(const DfnTree& tree) const {
    const DfnConfig& c = tree.config;
    json config = common(c);
    config["upsample"] = (*this)(c.upsample);
    config["erb_gru_layers"] = c.erb_gru_layers;
    config["df_gru_layers"] = c.df_gru_layers;
    config["erb_activation"] = (*this)(c.erb_activation);
    config["df_activation"] = (*this)(c.df_activation);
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
  json operator()(const DfnVadTree& tree) const {
    json config = common(tree.config);
    config["vad"] = (*this)(tree.config.vad);
    const DfnVadParams& p = tree.params;
    return {{"kind", "DfnVad"},
            {"config", config},
            {"params",
             {{"erb_filterbank", (*this)(p.erb_filterbank)},
              {"encoder", (*this)(p.encoder)},
              {"vad_decoder", (*this)(p.vad_decoder)}}}};
  }

 private:
  const std::byte* region_;
};

// Runs the tool into a temporary directory and parses dfn_cases.json. Every case's bytes are read
// while the directory still exists.
std::vector<DfnCase> load() {
  const TemporaryDirectory directory;
  const std::string command =
      "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel.dfn catalogue '" + directory.path() + "'";
  // std::system returns nonzero when the shell or the tool fails. The test then stops with the
  // command in the message instead of parsing a missing file.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  std::ifstream in(directory.file("dfn_cases.json"));
  const json entries = json::parse(in);
  std::vector<DfnCase> cases;
  for (const json& entry : entries) {
    DfnCase c;
    c.name = entry.at("name").get<std::string>();
    // A file case carries the region's offset in the file and the expected arena sizes. A bare
    // case carries the network field and the region as hex.
    if (entry.contains("file")) {
      c.file = read_file(directory.file(entry.at("file").get<std::string>()));
      c.region_offset = entry.at("region_offset").get<std::size_t>();
      c.arenas = entry.at("arenas");
    } else {
      c.network = from_hex(entry.at("network").get<std::string>());
      c.region = from_hex(entry.at("region").get<std::string>());
    }
    // Wraps the expectation in the same {"tree": ...} or {"error": ...} shape that
    // decode_network_case returns, so the two compare directly.
    c.expected = entry.contains("tree") ? json{{"tree", entry.at("tree")}} : json{{"error", entry.at("error")}};
    cases.push_back(std::move(c));
  }
  return cases;
}

// The first byte of a network field is its variant index (below 251).
bool is_kind(const DfnCase& c, ModelNetworkKind kind) {
  // For a whole file, the kind is taken from the expected tree's name. For a bare field, it comes
  // from the first byte, and an empty field matches no kind.
  if (c.is_file()) return c.expected.at("tree").at("kind") == (kind == ModelNetworkKind::Dfn ? "Dfn" : "DfnVad");
  return !c.network.empty() && static_cast<std::uint32_t>(c.network[0]) == static_cast<std::uint32_t>(kind);
}

// Decodes a network field with its region installed; the outcome in the
// catalogue's shape, and how many bytes were consumed.
json decode_network_case(const DfnCase& c, std::size_t* consumed) {
  // Copies the field and region into aligned buffers. The scope clears the context when this
  // function returns, on success and on failure.
  const AlignedBytes network(c.network);
  const AlignedBytes region(c.region);
  TensorDecodeContextScope scope({region.data(), region.size()});
  SectionReader reader(network.data(), network.size());
  auto decoded = decode_model_network(reader);
  *consumed = reader.consumed();
  if (!decoded.has_value()) return {{"error", to_json(decoded.error())}};
  return {{"tree", tree_json(*decoded, region.data())}};
}

}  // namespace

// The static is built on first use; if load throws, the exception reaches the caller and the next
// call tries again.
const std::vector<DfnCase>& dfn_catalogue() {
  static const std::vector<DfnCase> cases = load();
  return cases;
}

// Any other network becomes only its kind number.
json tree_json(const ModelNetwork& network, const std::byte* region) {
  const TreeJson to_json(region);
  if (const auto* dfn = network.tree_if<DfnTree>()) return to_json(*dfn);
  if (const auto* vad = network.tree_if<DfnVadTree>()) return to_json(*vad);
  return {{"kind", static_cast<int>(network.kind())}};
}

// Skips whole files and other kinds. A case that decodes must consume the whole network field.
// Each kind needs at least one case that decodes and one that fails, and the slot must be empty at
// the end.
void check_network_cases(ModelNetworkKind kind) {
  int decoded = 0;
  int failed = 0;
  for (const DfnCase& c : dfn_catalogue()) {
    if (c.is_file() || !is_kind(c, kind)) continue;
    SCOPED_TRACE(c.name);
    std::size_t consumed = 0;
    EXPECT_EQ(decode_network_case(c, &consumed), c.expected);
    if (c.expected.contains("tree")) {
      EXPECT_EQ(consumed, c.network.size());
      ++decoded;
    } else {
      ++failed;
    }
  }
  EXPECT_GT(decoded, 0);
  EXPECT_GT(failed, 0);
  EXPECT_FALSE(current_tensor_decode_context().has_value());
}

// Reads each whole file of this kind and compares the tree and the three arena sizes with the
// catalogue. The region start is the file's start plus the tool's region_offset, so tensor offsets
// line up with the expected ones.
void check_model_files(ModelNetworkKind kind) {
  int files = 0;
  for (const DfnCase& c : dfn_catalogue()) {
    if (!c.is_file() || !is_kind(c, kind)) continue;
    SCOPED_TRACE(c.name);
    const AlignedBytes file(c.file);
    auto model = deserialize_model_container(file.data(), file.size());
    ASSERT_TRUE(model.has_value()) << to_json(model.error());
    EXPECT_EQ(model->network.kind(), kind);
    EXPECT_EQ(tree_json(model->network, file.data() + c.region_offset), c.expected.at("tree"));
    EXPECT_EQ(model->state_arena_size, c.arenas.at("state").get<std::uint64_t>());
    EXPECT_EQ(model->stack_arena_size, c.arenas.at("stack").get<std::uint64_t>());
    EXPECT_EQ(model->heap_arena_size, c.arenas.at("heap").get<std::uint64_t>());
    // After drop_decoded_model, the moved-from model must be back to a passthrough network with an
    // empty id.
    drop_decoded_model(std::move(*model));
    EXPECT_EQ(model->network.kind(), ModelNetworkKind::Passthrough);
    EXPECT_TRUE(model->id.empty());
    ++files;
  }
  EXPECT_GT(files, 0);
}

// For every bare case of this kind, decoding the tree must make exactly one allocation, whether
// the decode succeeds or fails.
void check_one_allocation(ModelNetworkKind kind) {
  for (const DfnCase& c : dfn_catalogue()) {
    if (c.is_file() || !is_kind(c, kind)) continue;
    SCOPED_TRACE(c.name);
    const AlignedBytes network(c.network);
    const AlignedBytes region(c.region);
    TensorDecodeContextScope scope({region.data(), region.size()});
    SectionReader reader(network.data(), network.size());
    // Created after the scope and the reader, so only what decode_model_network allocates is
    // counted.
    const AllocationScope allocations;
    {
      // The inner block destroys the result before counting, so a tree that was freed again is
      // still counted.
      const auto decoded = decode_model_network(reader);
      EXPECT_EQ(decoded.has_value(), c.expected.contains("tree"));
    }
    EXPECT_EQ(allocations.allocations(), 1u);
  }
}

void check_failures_in_containers(ModelNetworkKind kind) {
  int checked = 0;
  for (const DfnCase& c : dfn_catalogue()) {
    if (c.is_file() || !is_kind(c, kind) || !c.expected.contains("error")) continue;
    if (c.expected.at("error").at("kind") == "EndOfData") continue;  // a cut tree runs into the metadata
    SCOPED_TRACE(c.name);
    ByteWriter section;
    // Wraps the failing field in a section: id "m", three zero varints, the network bytes, then
    // metadata variant 4 (default enhancement). The case's region becomes the file's data region.
    section.string("m").varint(0).varint(0).varint(0).raw(c.network).varint(4);
    const auto bytes = assemble_container(section.bytes(), c.region);
    const AlignedBytes file(bytes);
    const auto model = deserialize_model_container(file.data(), file.size());
    ASSERT_FALSE(model.has_value());
    // The container must report the tree's error unchanged, wrapped as {"kind": "Decode",
    // "decode": ...}.
    EXPECT_EQ(to_json(model.error()), (json{{"kind", "Decode"}, {"decode", c.expected.at("error")}}));
    EXPECT_FALSE(current_tensor_decode_context().has_value());
    ++checked;
  }
  EXPECT_GT(checked, 0);
}


}  // namespace nuv::testing
