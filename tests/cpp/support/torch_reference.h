#pragma once

// PyTorch as an independent reference for the engine's numerics.
//
// A test hands named float32 arrays and a few lines of Python to run_torch(). They
// run in a fresh `python3` (or $NUV_PYTHON) with numpy and torch imported; each input
// is bound to a torch.float32 tensor of its name, and each requested output name is
// read back after the snippet as float32 values with their shape. The arrays travel as
// raw little-endian float32 files in a temporary directory, so NaN and infinities pass
// unchanged. Start-up of the interpreter costs a second or two: batch the cases of a
// test into one call.
//
// Tests that need it begin with NUV_REQUIRE_TORCH(): without an importable torch the
// test is skipped, except under CI (environment variable CI set), where that is a
// failure. Header-only, so any test program can include it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nuv::testing {

struct TorchArray {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

inline std::string python_command() {
  const char* chosen = std::getenv("NUV_PYTHON");
  return chosen != nullptr && *chosen != '\0' ? chosen : "python3";
}

// Whether the interpreter imports torch (asked once per process).
inline bool torch_available() {
  static const bool available =
      std::system((python_command() + " -c \"import numpy, torch\" > /dev/null 2>&1").c_str()) == 0;
  return available;
}

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "0" && std::string(ci) != "false";
}

namespace torch_detail {

// A directory of its own under the system's temporary directory, removed on scope exit.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuv_torch_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_floats(const std::filesystem::path& file, const std::vector<float>& values) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<float> read_floats(const std::filesystem::path& file) {
  const std::string bytes = read_text(file);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(float)),
            reinterpret_cast<char*>(values.data()));
  return values;
}

inline std::string shape_literal(const std::vector<std::int64_t>& shape) {
  std::string text = "(";
  for (const std::int64_t extent : shape) text += std::to_string(extent) + ",";
  return text + ")";
}

}  // namespace torch_detail

// Runs `snippet` with the inputs bound as torch tensors and returns the named outputs.
// Throws std::runtime_error (a test failure) with the interpreter's output when the
// script fails or an output is missing.
inline std::map<std::string, TorchArray> run_torch(const std::map<std::string, TorchArray>& inputs,
                                                   const std::string& snippet,
                                                   const std::vector<std::string>& outputs) {
  namespace fs = std::filesystem;
  const torch_detail::ScratchDirectory scratch;
  const fs::path& dir = scratch.path();
  std::ostringstream script;
  script << "import os, sys\nimport numpy as np\nimport torch\n"
         << "torch.set_num_threads(1)\n"
         << "_dir = sys.argv[1]\n"
         << "def _load(name, shape):\n"
         << "    return torch.from_numpy(np.fromfile(os.path.join(_dir, name + '.in'), dtype='<f4').reshape(shape))\n"
         << "def _save(name, value):\n"
         << "    array = np.ascontiguousarray(torch.as_tensor(value).detach().cpu().numpy(), dtype='<f4')\n"
         << "    array.tofile(os.path.join(_dir, name + '.out'))\n"
         << "    with open(os.path.join(_dir, name + '.shape'), 'w') as f:\n"
         << "        f.write(' '.join(str(d) for d in array.shape))\n";
  for (const auto& [name, array] : inputs) {
    torch_detail::write_floats(dir / (name + ".in"), array.values);
    script << name << " = _load('" << name << "', " << torch_detail::shape_literal(array.shape) << ")\n";
  }
  script << snippet << "\n";
  for (const std::string& name : outputs) script << "_save('" << name << "', " << name << ")\n";
  {
    std::ofstream file(dir / "reference.py");
    file << script.str();
  }
  const fs::path log = dir / "log.txt";
  const std::string command = python_command() + " '" + (dir / "reference.py").string() + "' '" + dir.string() +
                              "' > '" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("the PyTorch reference failed:\n" + script.str() + "\n" + torch_detail::read_text(log));
  }
  std::map<std::string, TorchArray> results;
  for (const std::string& name : outputs) {
    TorchArray array;
    std::istringstream shape(torch_detail::read_text(dir / (name + ".shape")));
    for (std::int64_t extent = 0; shape >> extent;) array.shape.push_back(extent);
    array.values = torch_detail::read_floats(dir / (name + ".out"));
    results.emplace(name, std::move(array));
  }
  return results;
}

// Many cases against PyTorch in one interpreter run, each compared exactly (for
// results PyTorch and the engine must agree on, such as maxima; NaN never compares equal). A case
// adds its input, whose name `add_case` returns, one line of Python that assigns the
// case's result to that name followed by "_y", and the engine's result.
class ExactTorchCases {
 public:
  std::string add_case(const std::vector<std::size_t>& shape, std::vector<float> values) {
    const std::string id = "c" + std::to_string(names_.size());
    inputs_[id] = {std::vector<std::int64_t>(shape.begin(), shape.end()), std::move(values)};
    names_.push_back(id + "_y");
    return id;
  }
  void add_line(const std::string& line) { snippet_ += line + "\n"; }
  void add_result(std::vector<std::size_t> shape, std::vector<float> values) {
    shapes_.push_back(std::move(shape));
    results_.push_back(std::move(values));
  }

  void expect_all_equal() const {
    ASSERT_EQ(results_.size(), names_.size()) << "every case needs the engine's result";
    const auto reference = run_torch(inputs_, snippet_, names_);
    for (std::size_t c = 0; c < names_.size(); ++c) {
      SCOPED_TRACE("case " + std::to_string(c));
      const TorchArray& want = reference.at(names_[c]);
      EXPECT_EQ(shapes_[c], std::vector<std::size_t>(want.shape.begin(), want.shape.end()));
      EXPECT_EQ(results_[c].size(), want.values.size());
      for (std::size_t i = 0; i < results_[c].size() && i < want.values.size(); ++i) {
        EXPECT_EQ(results_[c][i], want.values[i]) << "element " << i;
      }
    }
  }

 private:
  std::map<std::string, TorchArray> inputs_;
  std::string snippet_;
  std::vector<std::string> names_;
  std::vector<std::vector<std::size_t>> shapes_;
  std::vector<std::vector<float>> results_;
};

}  // namespace nuv::testing

// Skips the calling test when PyTorch is missing; under CI that is a failure instead.
#define NUV_REQUIRE_TORCH()                                                          \
  do {                                                                               \
    if (!::nuv::testing::torch_available()) {                                        \
      if (::nuv::testing::running_in_ci()) FAIL() << "PyTorch is required under CI"; \
      GTEST_SKIP() << "PyTorch is not importable; reference comparison skipped";     \
    }                                                                                \
  } while (false)
