#pragma once

// SorvantCrnn and LumeqUnet model files written by the fixture tool from its tiny
// presets (python3 -m tools.nuvmodel.analysis write PRESET OUT).

#include <string>
#include <vector>

#include "support/preset_model_files.h"

namespace nuv::testing {

inline std::string analysis_preset_path(const std::string& preset) { return preset_model_path("analysis", preset); }

inline std::vector<std::byte> analysis_preset_file(const std::string& preset) {
  return read_file(analysis_preset_path(preset));
}

}  // namespace nuv::testing
