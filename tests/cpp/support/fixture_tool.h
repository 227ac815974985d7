#pragma once

// Files written by the fixture tool (python3 -m tools.nuvmodel...) into a temporary
// directory, once per process and key; the directory goes when the process ends.

#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "support/model_file_builder.h"

namespace nuv::testing {

// The path of the file the tool writes for `key`: `arguments(path)` gives what follows
// "python3 -m " (the tool's module and its arguments, writing to `path`).
inline std::string fixture_tool_file(const std::string& key,
                                     const std::function<std::string(const std::string& path)>& arguments) {
  static TemporaryDirectory directory;
  static std::map<std::string, std::string> written;
  const auto found = written.find(key);
  if (found != written.end()) return found->second;
  const std::string path = directory.file("fixture_" + std::to_string(written.size()) + ".nuvmodel");
  const std::string command = "cd '" NUV_SOURCE_DIR "' && python3 -m " + arguments(path);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fixture tool failed: " + command);
  written.emplace(key, path);
  return path;
}

}  // namespace nuv::testing
