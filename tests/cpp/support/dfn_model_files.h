#pragma once

// Dfn and DfnVad model files written by the fixture tool from its presets
// (python3 -m tools.nuvmodel.dfn write PRESET OUT): tiny_plain, tiny_vad, tiny_film,
// tiny_separable, tiny_df_linear, tiny_dfn_vad.

#include <string>
#include <vector>

#include "support/preset_model_files.h"

namespace nuv::testing {

inline std::string dfn_preset_path(const std::string& preset) { return preset_model_path("dfn", preset); }

inline std::vector<std::byte> dfn_preset_file(const std::string& preset) { return read_file(dfn_preset_path(preset)); }

}  // namespace nuv::testing
