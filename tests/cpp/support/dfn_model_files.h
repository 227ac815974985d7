#pragma once

// Model files written by the fixture tools from their presets: Dfn and DfnVad
// (python3 -m tools.nuvmodel.dfn write PRESET OUT: tiny_plain, tiny_vad, tiny_film,
// tiny_separable, tiny_df_linear, tiny_dfn_vad) and the analysis networks. Each preset is
// written once per process; the tests read or load the file.

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/model_file_builder.h"

namespace nuv::testing {

// The path of a model file the fixture tool `tool` (tools.nuvmodel.<tool>) writes from its
// preset (written on first use).
inline std::string fixture_model_path(const std::string& tool, const std::string& preset) {
  static TemporaryDirectory directory;
  static std::map<std::string, std::string> written;
  const std::string name = tool + "-" + preset;
  const auto found = written.find(name);
  if (found != written.end()) return found->second;
  const std::string path = directory.file(name + ".nuvmodel");
  const std::string command = "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel." + tool + " write '" + preset +
                              "' '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  written.emplace(name, path);
  return path;
}

inline std::string dfn_preset_path(const std::string& preset) { return fixture_model_path("dfn", preset); }

inline std::vector<std::byte> dfn_preset_file(const std::string& preset) { return read_file(dfn_preset_path(preset)); }

// SorvantCrnn and LumeqUnet model files (python3 -m tools.nuvmodel.analysis write PRESET
// OUT): tiny_sorvant, tiny_unet and the other presets the tool lists.
inline std::vector<std::byte> analysis_preset_file(const std::string& preset) {
  return read_file(fixture_model_path("analysis", preset));
}

}  // namespace nuv::testing
