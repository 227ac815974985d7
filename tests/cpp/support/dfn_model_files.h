#pragma once

// Dfn and DfnVad model files written by the fixture tool from its presets
// (python3 -m tools.nuvmodel.dfn write PRESET OUT): tiny_plain, tiny_vad, tiny_film,
// tiny_separable, tiny_df_linear, tiny_dfn_vad. Each preset is written once per
// process; the tests read or load the file.

#include <string>
#include <vector>

#include "support/fixture_tool.h"
#include "support/model_file_builder.h"

namespace nuv::testing {

// The path of the preset's model file (written on first use).
inline std::string dfn_preset_path(const std::string& preset) {
  return fixture_tool_file("dfn " + preset, [&](const std::string& path) {
    return "tools.nuvmodel.dfn write '" + preset + "' '" + path + "'";
  });
}

inline std::vector<std::byte> dfn_preset_file(const std::string& preset) { return read_file(dfn_preset_path(preset)); }

}  // namespace nuv::testing
