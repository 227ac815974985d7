#pragma once

// The network catalogues written by the fixture tools (python3 -m
// tools.nuvmodel.dfn catalogue, tools.nuvmodel.fast_enhancer catalogue and
// tools.nuvmodel.analysis catalogue): network fields decoded on their own
// with their data region, and whole model files of the tiny presets, each with
// the tree a reader must produce (or its error) as JSON in the fixture tool's
// record shape.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "model_container/network/model_network.h"

namespace nuv::testing {

struct NetworkCase {
  std::string name;
  std::vector<std::byte> network;  // network cases: the ModelNetwork field
  std::vector<std::byte> region;   // network cases: the data region
  std::vector<std::byte> file;     // file cases: the whole container
  std::size_t region_offset = 0;   // file cases: where the data region starts
  nlohmann::json expected;         // {"tree": ...} or {"error": ...}
  nlohmann::json arenas;           // file cases: {"state", "stack", "heap"}
  bool is_file() const { return !file.empty(); }
};

// Runs the fixture tool once per test program.
const std::vector<NetworkCase>& network_catalogue();

// The decoded network in the catalogue's shape, tensor data offsets counted from
// `region`. Passthrough and other kinds give {"kind": name}.
nlohmann::json tree_json(const ModelNetwork& network, const std::byte* region);

// The checks shared by the network tree tests, over the cases of one kind
// (they add test failures):
// - every network case decodes to exactly its tree, consuming the whole field, or
//   fails with exactly its error;
void check_network_cases(ModelNetworkKind kind);
// - every model file reads back with its tree and arena sizes, and dropping it
//   leaves nothing of the tree;
void check_model_files(ModelNetworkKind kind);
// - a tree is one allocation however many records it holds, and a decode that
//   fails part-way gives it back (LeakSanitizer checks the rest);
void check_one_allocation(ModelNetworkKind kind);
// - a failing tree inside a whole container fails the read with Decode(its
//   error), and the thread's decode context is free again.
void check_failures_in_containers(ModelNetworkKind kind);

}  // namespace nuv::testing
