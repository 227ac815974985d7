#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// This process's threads as Linux lists them in /proc/self/task.
namespace nuv::testing {

// Every thread's name, by its task id.
inline std::map<std::string, std::string> process_threads() {
  std::map<std::string, std::string> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads.emplace(task.path().filename(), name);
  }
  return threads;
}

inline std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& [id, thread_name] : process_threads()) count += thread_name == name;
  return count;
}

}  // namespace nuv::testing
