#pragma once

// TitaNet model files written by the fixture tool (python3 -m tools.nuvmodel.titanet
// write OUT [options]), once per process and set of options; the tests read or load the
// file. Working models are full size (84 MB): the network's channel counts are fixed.

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "support/model_file_builder.h"

namespace nuv::testing {

// The path of the model file the tool writes with `options` (written on first use).
inline std::string titanet_model_path(const std::string& options) {
  static TemporaryDirectory directory;
  static std::map<std::string, std::string> written;
  const auto found = written.find(options);
  if (found != written.end()) return found->second;
  const std::string path = directory.file("titanet_" + std::to_string(written.size()) + ".nuvmodel");
  const std::string command =
      "cd '" NUV_SOURCE_DIR "' && python3 -m tools.nuvmodel.titanet write '" + path + "' " + options;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  written.emplace(options, path);
  return path;
}

}  // namespace nuv::testing
