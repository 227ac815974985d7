#pragma once

// Model files written by a network module of the fixture tool from its presets
// (python3 -m tools.nuvmodel.MODULE write PRESET OUT). Each preset is written once
// per process; the tests read or load the file.

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/model_file_builder.h"

namespace nuv::testing {

// The path of the preset's model file (written on first use).
inline std::string preset_model_path(const std::string& module, const std::string& preset) {
  static TemporaryDirectory directory;
  static std::map<std::pair<std::string, std::string>, std::string> written;
  const auto found = written.find({module, preset});
  if (found != written.end()) return found->second;
  const std::string path = directory.file(module + "_" + preset + ".nuvmodel");
  const std::string command = "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel." + module + " write '" + preset +
                              "' '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  written.emplace(std::make_pair(module, preset), path);
  return path;
}

}  // namespace nuv::testing
