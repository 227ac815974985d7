#pragma once

// Dfn and DfnVad model files written by the fixture tool from its presets
// (python3 -m tools.nuvmodel.dfn write PRESET OUT): tiny_plain, tiny_vad, tiny_film,
// tiny_separable, tiny_df_linear, tiny_dfn_vad. Each preset is written once per
// process; the tests read or load the file.

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/model_file_builder.h"

namespace nuv::testing {

// The path of the preset's model file (written on first use).
inline std::string dfn_preset_path(const std::string& preset) {
  static TemporaryDirectory directory;
  static std::map<std::string, std::string> written;
  const auto found = written.find(preset);
  if (found != written.end()) return found->second;
  const std::string path = directory.file(preset + ".nuvmodel");
  const std::string command =
      "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel.dfn write '" + preset + "' '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  written.emplace(preset, path);
  return path;
}

inline std::vector<std::byte> dfn_preset_file(const std::string& preset) { return read_file(dfn_preset_path(preset)); }

}  // namespace nuv::testing
