#pragma once

// The file catalogue written by the Python fixture tool (tools/nuvmodel), and
// the decoded results in the same JSON shape, so that a test compares what
// the reader made of each file with what the writer meant.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "model_container/container/container_error.h"
#include "model_container/decoded_model.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

struct CatalogueCase {
  std::string name;
  std::vector<std::byte> bytes;
  nlohmann::json expected;  // {"error": ...} or {"model": ...}
};

// Runs `python3 -m tools.nuvmodel.<arguments>` from the source tree and parses
// the JSON file `manifest` it wrote; throws std::runtime_error when the tool fails.
nlohmann::json run_fixture_tool(const std::string& arguments, const std::string& manifest);

// The name the fixture tool gives a network kind ("Dfn", "FastEnhancer", ...).
std::string network_name(ModelNetworkKind kind);

// The bytes of a hexadecimal string, as the fixture tool writes them.
std::vector<std::byte> from_hex(const std::string& hex);

// Runs `python3 -m tools.nuvmodel.cases` into `directory` and loads every case.
std::vector<CatalogueCase> load_catalogue(const TemporaryDirectory& directory);

nlohmann::json to_json(const DecodeError& error);
nlohmann::json to_json(const ContainerError& error);
nlohmann::json to_json(const DecodedModel& model);

}  // namespace nuv::testing
