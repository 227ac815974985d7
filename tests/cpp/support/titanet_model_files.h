#pragma once

// TitaNet model files written by the fixture tool (python3 -m tools.nuvmodel.titanet
// write OUT [options]), once per process and set of options; the tests read or load the
// file. Working models are full size (84 MB): the network's channel counts are fixed.

#include <string>

#include "support/fixture_tool.h"

namespace nuv::testing {

// The path of the model file the tool writes with `options` (written on first use).
inline std::string titanet_model_path(const std::string& options) {
  return fixture_tool_file("titanet " + options, [&](const std::string& path) {
    return "tools.nuvmodel.titanet write '" + path + "' " + options;
  });
}

}  // namespace nuv::testing
