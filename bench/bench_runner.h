#pragma once

// The runner a whole-network benchmark times: the model file named by an environment
// variable, loaded and made into a runner. A failure skips the benchmark with its reason.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "networks/runners/runner_factory.h"
#include "processing/interface/model_file.h"

namespace nuv::bench {

struct LoadedRunner {
  SharedMappedModel model;  // declared first: outlives the runner that borrows it
  CreatedRunner created;

  [[nodiscard]] const DecodedModel& decoded() const { return model->model; }
  [[nodiscard]] ModelRunner& runner() { return *created.runner; }
};

// The runner of the model at $`variable`; `missing` is the skip message when it is unset.
inline std::optional<LoadedRunner> runner_from_environment(benchmark::State& state, const char* variable,
                                                           const char* missing) {
  const char* path = std::getenv(variable);
  if (path == nullptr) {
    state.SkipWithError(missing);
    return std::nullopt;
  }
  auto loaded = load_model_file(path);
  if (!loaded) {
    state.SkipWithError("the model file does not load");
    return std::nullopt;
  }
  auto created = create_runner((*loaded)->model);
  if (!created) {
    state.SkipWithError(runner_creation_failure_message(created.error()).c_str());
    return std::nullopt;
  }
  return LoadedRunner{std::move(*loaded), std::move(*created)};
}

}  // namespace nuv::bench
