/*
 * Loads the network catalogues once per test program and runs the shared checks over the cases of
 * one network kind. The fixture tools write these catalogues into a temporary directory. Network
 * cases go through decode_model_network, with their region installed as the thread's tensor decode
 * context. File cases go through deserialize_model_container. Both paths turn the decoded tree
 * into JSON with RecordJson, so it can be compared whole with the tree or error the fixture
 * recorded.
 */
#include "model_container/network/network_catalogue_support.h"

#include <gtest/gtest.h>

#include "model_container/catalogue_support.h"
#include "model_container/container/container_reader.h"
#include "model_container/container/deserialization/tensor_decode_context.h"
#include "model_container/decoded_model.h"
#include "model_container/record_json_support.h"
#include "support/allocation_counter.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

using nlohmann::json;

namespace {

// The cases of one fixture module's catalogue ("dfn", "fast_enhancer", "analysis").
void load(const std::string& module, std::vector<NetworkCase>& cases) {
  // Each file case's bytes are read into the case inside this call, so nothing later depends on
  // the directory.
  const TemporaryDirectory directory;
  const json entries =
      run_fixture_tool(module + " catalogue '" + directory.path() + "'", directory.file(module + "_cases.json"));
  for (const json& entry : entries) {
    NetworkCase c;
    c.name = entry.at("name").get<std::string>();
    // A case with a "file" entry is a whole model container with its region offset and arena
    // sizes; otherwise it holds a hex network field and its data region.
    if (entry.contains("file")) {
      c.file = read_file(directory.file(entry.at("file").get<std::string>()));
      c.region_offset = entry.at("region_offset").get<std::size_t>();
      c.arenas = entry.at("arenas");
    } else {
      c.network = from_hex(entry.at("network").get<std::string>());
      c.region = from_hex(entry.at("region").get<std::string>());
    }
    // expected keeps exactly one of the two keys, so the checks tell success from failure with
    // contains("tree").
    c.expected = entry.contains("tree") ? json{{"tree", entry.at("tree")}} : json{{"error", entry.at("error")}};
    cases.push_back(std::move(c));
  }
}

std::vector<NetworkCase> load_all() {
  std::vector<NetworkCase> cases;
  load("dfn", cases);
  load("fast_enhancer", cases);
  load("analysis", cases);
  return cases;
}

// The first byte of a network field is its variant index (below 251).
bool is_kind(const NetworkCase& c, ModelNetworkKind kind) {
  // File cases have no separate network bytes, so their kind is taken from the expected tree's
  // kind name.
  if (c.is_file()) return c.expected.at("tree").at("kind") == network_name(kind);
  // For network cases the first byte is compared with the enum's value, e.g. a field starting with
  // byte 1 matches Passthrough; an empty field matches no kind.
  return !c.network.empty() && static_cast<std::uint32_t>(c.network[0]) == static_cast<std::uint32_t>(kind);
}

// Decodes a network field with its region installed; the outcome in the
// catalogue's shape, and how many bytes were consumed.
json decode_network_case(const NetworkCase& c, std::size_t* consumed) {
  const AlignedBytes network(c.network);
  const AlignedBytes region(c.region);
  // Tensors decoded inside this scope point into region, and tree_json counts their data offsets
  // from region.data().
  TensorDecodeContextScope scope({region.data(), region.size()});
  SectionReader reader(network.data(), network.size());
  auto decoded = decode_model_network(reader);
  *consumed = reader.consumed();
  if (!decoded.has_value()) return {{"error", to_json(decoded.error())}};
  return {{"tree", tree_json(*decoded, region.data())}};
}

}  // namespace

const std::vector<NetworkCase>& network_catalogue() {
  // A function-local static, so the fixture tools run on the first call only and every later call
  // shares the same cases.
  static const std::vector<NetworkCase> cases = load_all();
  return cases;
}

json tree_json(const ModelNetwork& network, const std::byte* region) {
  const RecordJson to_json(TensorOrigin{region, true});
  // tree_if gives null unless the network holds that tree type, so the first match wins; any other
  // kind, Passthrough among them, yields only its kind as an integer.
  if (const auto* dfn = network.tree_if<DfnTree>()) return to_json(*dfn);
  if (const auto* vad = network.tree_if<DfnVadTree>()) return to_json(*vad);
  if (const auto* fast = network.tree_if<FastEnhancerTree>()) return to_json(*fast);
  if (const auto* sorvant = network.tree_if<SorvantCrnnTree>()) return to_json(*sorvant);
  if (const auto* unet = network.tree_if<LumeqUnetTree>()) return to_json(*unet);
  return {{"kind", static_cast<int>(network.kind())}};
}

void check_network_cases(ModelNetworkKind kind) {
  int decoded = 0;
  int failed = 0;
  for (const NetworkCase& c : network_catalogue()) {
    if (c.is_file() || !is_kind(c, kind)) continue;
    SCOPED_TRACE(c.name);
    std::size_t consumed = 0;
    EXPECT_EQ(decode_network_case(c, &consumed), c.expected);
    // Only a successful decode must consume the whole field; a failing one may stop anywhere.
    if (c.expected.contains("tree")) {
      EXPECT_EQ(consumed, c.network.size());
      ++decoded;
    } else {
      ++failed;
    }
  }
  // Both counts must be positive, so each kind's catalogue has to supply at least one success and
  // one failure.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(failed, 0);
  // Every scope has closed by now, so no decode context may remain on the thread.
  EXPECT_FALSE(current_tensor_decode_context().has_value());
}

void check_model_files(ModelNetworkKind kind) {
  int files = 0;
  for (const NetworkCase& c : network_catalogue()) {
    if (!c.is_file() || !is_kind(c, kind)) continue;
    SCOPED_TRACE(c.name);
    const AlignedBytes file(c.file);
    // Here the container reader installs the region itself, so offsets are counted from the file
    // start plus region_offset.
    auto model = deserialize_model_container(file.data(), file.size());
    ASSERT_TRUE(model.has_value()) << to_json(model.error());
    EXPECT_EQ(model->network.kind(), kind);
    EXPECT_EQ(tree_json(model->network, file.data() + c.region_offset), c.expected.at("tree"));
    EXPECT_EQ(model->state_arena_size, c.arenas.at("state").get<std::uint64_t>());
    EXPECT_EQ(model->stack_arena_size, c.arenas.at("stack").get<std::uint64_t>());
    EXPECT_EQ(model->heap_arena_size, c.arenas.at("heap").get<std::uint64_t>());
    // After the drop, the moved-from model must show a Passthrough network and an empty id.
    drop_decoded_model(std::move(*model));
    EXPECT_EQ(model->network.kind(), ModelNetworkKind::Passthrough);
    EXPECT_TRUE(model->id.empty());
    ++files;
  }
  EXPECT_GT(files, 0);
}

void check_one_allocation(ModelNetworkKind kind) {
  for (const NetworkCase& c : network_catalogue()) {
    if (c.is_file() || !is_kind(c, kind)) continue;
    SCOPED_TRACE(c.name);
    const AlignedBytes network(c.network);
    const AlignedBytes region(c.region);
    TensorDecodeContextScope scope({region.data(), region.size()});
    SectionReader reader(network.data(), network.size());
    // Counting starts after the reader and context are set up, so only the decode is counted; the
    // inner block destroys the result before exactly one allocation is required, on success or
    // failure.
    const AllocationScope allocations;
    {
      const auto decoded = decode_model_network(reader);
      EXPECT_EQ(decoded.has_value(), c.expected.contains("tree"));
    }
    EXPECT_EQ(allocations.allocations(), 1u);
  }
}

void check_failures_in_containers(ModelNetworkKind kind) {
  int checked = 0;
  for (const NetworkCase& c : network_catalogue()) {
    if (c.is_file() || !is_kind(c, kind) || !c.expected.contains("error")) continue;
    if (c.expected.at("error").at("kind") == "EndOfData") continue;  // a cut tree runs into the metadata
    SCOPED_TRACE(c.name);
    ByteWriter section;
    // Builds a metadata section around the case's raw network field: string "m", three zero
    // varints, the field, then a varint 4; assemble_container adds the case's region.
    section.string("m").varint(0).varint(0).varint(0).raw(c.network).varint(4);
    const auto bytes = assemble_container(section.bytes(), c.region);
    const AlignedBytes file(bytes);
    const auto model = deserialize_model_container(file.data(), file.size());
    ASSERT_FALSE(model.has_value());
    // The container error wraps the decode error unchanged: kind Decode, with the case's error
    // under "decode".
    EXPECT_EQ(to_json(model.error()), (json{{"kind", "Decode"}, {"decode", c.expected.at("error")}}));
    EXPECT_FALSE(current_tensor_decode_context().has_value());
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace nuv::testing
