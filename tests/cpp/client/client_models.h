#pragma once

// Client-library models for the client tests: Passthrough containers written to a
// temporary directory and opened with Model::from_file.

#include <random>
#include <string>
#include <vector>

#include "client/model.h"
#include "processing/model_files.h"
#include "support/model_file_builder.h"

namespace nuv::client::testing {

class ModelFiles {
 public:
  Model load(const std::vector<std::byte>& bytes) {
    const std::string path = directory_.file("model-" + std::to_string(count_++) + ".nuvmodel");
    nuv::testing::write_file(path, bytes);
    return Model::from_file(path);
  }
  Model default_model() { return load(nuv::testing::default_model()); }
  // A voice-activity model (its kind only: no detector network is built from a file yet).
  Model vad_model() { return load(nuv::testing::passthrough_model(nuv::testing::vad_metadata_bytes())); }

 private:
  nuv::testing::TemporaryDirectory directory_;
  int count_ = 0;
};

// Seeded normal noise of standard deviation 0.1.
inline std::vector<float> noise(size_t count, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> samples(count);
  for (float& v : samples) v = normal(rng);
  return samples;
}

// The kind of SdkError that `operation` throws, or a failure when it throws none.
template <class F>
SdkErrorKind error_kind(F&& operation) {
  try {
    operation();
  } catch (const SdkError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no SdkError";
  return SdkErrorKind::Unknown;
}

}  // namespace nuv::client::testing
