#pragma once

// The record catalogue written by the Python fixture tool
// (tools/nuvmodel/record_cases.py): tensor, layer and block parameter records with
// what a reader must make of each. A case is decoded on its own, with its data region
// installed in this thread's decode context (or none, for inline tensors), and the
// result compared in the catalogue's JSON shape.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace nuv::testing {

struct RecordCase {
  std::string name;
  std::string decoder;
  std::vector<std::byte> section;
  bool has_region = false;
  std::vector<std::byte> region;
  std::size_t section_base = 0;  // the section's address modulo 64
  nlohmann::json expected;       // {"record": ...} or {"error": ...}
};

// Runs the fixture tool once per test program and returns every case.
const std::vector<RecordCase>& record_catalogue();

// The cases of the given decoders.
std::vector<RecordCase> record_cases_for(const std::set<std::string>& decoders);

// Decodes the case as the catalogue says and checks the outcome: the record (and
// that it consumed the whole section) or the exact error. Adds a test failure
// otherwise.
void check_record_case(const RecordCase& c);

}  // namespace nuv::testing
