#pragma once

// Model files written by the fixture tool from its presets
// (python3 -m tools.nuvmodel.TOOL write PRESET OUT). Dfn and DfnVad (tool dfn):
// tiny_plain, tiny_vad, tiny_film, tiny_separable, tiny_df_linear, tiny_dfn_vad;
// FastEnhancer (tool fast_enhancer): tiny_causal, tiny_lookahead, tiny_no_blocks,
// tiny_shallow_decoder; SorvantCrnn and LumeqUnet (tool analysis): see
// tools/nuvmodel/analysis.py. Each preset is written once per process; the tests read or
// load the file.

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/model_file_builder.h"

namespace nuv::testing {

// The path of the preset's model file (written on first use).
inline std::string fixture_preset_path(const std::string& tool, const std::string& preset) {
  static TemporaryDirectory directory;
  static std::map<std::string, std::string> written;
  const std::string key = tool + "." + preset;
  const auto found = written.find(key);
  if (found != written.end()) return found->second;
  const std::string path = directory.file(key + ".nuvmodel");
  const std::string command =
      "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel." + tool + " write '" + preset + "' '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  written.emplace(key, path);
  return path;
}

inline std::string dfn_preset_path(const std::string& preset) { return fixture_preset_path("dfn", preset); }
inline std::vector<std::byte> dfn_preset_file(const std::string& preset) { return read_file(dfn_preset_path(preset)); }

inline std::string fast_enhancer_preset_path(const std::string& preset) {
  return fixture_preset_path("fast_enhancer", preset);
}

}  // namespace nuv::testing
