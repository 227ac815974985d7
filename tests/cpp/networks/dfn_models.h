#pragma once

// Decoded Dfn, DfnVad and FastEnhancer models for the network and runner tests: a preset file
// decoded in place, and copies of its tree whose records and settings a test may
// change (the copies' tensors are views of the file's, so the file must outlive them).

#include <memory>
#include <string>

#include "model_container/decoded_model.h"
#include "model_container/network/dfn_tree.h"
#include "model_container/network/dfn_vad_tree.h"
#include "model_container/network/fast_enhancer_tree.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

// A preset's file with its DecodedModel, which borrows it.
struct DecodedPreset {
  AlignedBytes file;
  DecodedModel model;
};
// `tool` names the fixture tool that writes the preset (dfn, fast_enhancer or analysis).
std::unique_ptr<DecodedPreset> decode_preset(const std::string& preset, const std::string& tool = "dfn");

// Copies of a tree whose tensors view the original's.
std::unique_ptr<DfnTree> copy_tree(const DfnTree& tree);
std::unique_ptr<DfnVadTree> copy_tree(const DfnVadTree& tree);
std::unique_ptr<FastEnhancerTree> copy_tree(const FastEnhancerTree& tree);

// `base` with another network tree (identifier, arena sizes and metadata copied).
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<DfnTree> tree);
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<DfnVadTree> tree);
DecodedModel with_tree(const DecodedModel& base, std::unique_ptr<FastEnhancerTree> tree);

}  // namespace nuv::testing
