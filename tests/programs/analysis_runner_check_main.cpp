// Runs an analysis model's runner over one window of spectrum frames so that the
// Python tests can compare it with the PyTorch reference and the fixture tool can
// measure the arenas it needs.
//
//   nuv_analysis_runner_check MODEL WINDOW OUT
//
// WINDOW holds frames × F × 2 float32 (real, imaginary), oldest frame first; a
// trailing partial frame is passed on as it is. OUT receives the ten scores. The
// window is analysed twice: the two results must be identical, the window unchanged
// and the stack and heap arenas empty after each call. One JSON line on stdout
// reports the runner and its arenas' high-water marks; a runner that cannot be
// created or a failing analysis reports {"error": ...} and exits with 3.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "networks/runners/analyzer_runner.h"
#include "networks/runners/runner_factory.h"
#include "processing/interface/model_file.h"
#include "tensor_engine/fatal_error.h"

namespace {

std::vector<float> read_floats(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(float)),
            reinterpret_cast<char*>(values.data()));
  return values;
}

int fail(const std::string& message) {
  std::printf("{\"error\": \"%s\"}\n", message.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nuv_analysis_runner_check MODEL WINDOW OUT\n");
    return 2;
  }
  auto loaded = nuv::load_model_file(argv[1]);
  if (!loaded) return fail("the model file does not load");
  const nuv::DecodedModel& model = (*loaded)->model;
  auto created = nuv::create_runner(model);
  if (!created) return fail(nuv::runner_creation_failure_message(created.error()));
  if (created->kind != nuv::RunnerKind::Analyzer) return fail("not an analysis model");
  auto& runner = dynamic_cast<nuv::AnalyzerRunner&>(*created->runner);
  // The arenas' counters are read-only here; the runner hands out a const storage.
  auto& arenas = const_cast<nuv::Arenas&>(runner.storage().arenas());

  const std::vector<float> window = read_floats(argv[2]);
  const std::vector<float> original = window;
  nuv::AnalysisScores first{};
  nuv::AnalysisScores second{};
  try {
    first = runner.process_analysis(window);
    if (arenas.stack().used() != 0 || arenas.heap().used() != 0) return fail("arenas not empty after an analysis");
    second = runner.process_analysis(window);
    if (arenas.stack().used() != 0 || arenas.heap().used() != 0) return fail("arenas not empty after an analysis");
  } catch (const nuv::FatalError& error) {
    return fail(error.message());
  }
  if (window != original) return fail("the analysis changed its window");
  const bool identical = std::equal(first.begin(), first.end(), second.begin(),
                                    [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });

  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size() * sizeof(float)));
  std::printf(
      "{\"kind\": %d, \"bins\": %zu, \"window_frames\": %zu, \"repeat_identical\": %s, \"state_used\": %zu, "
      "\"stack_high_water\": %zu, \"heap_high_water\": %zu, \"stack_capacity\": %zu, \"heap_capacity\": %zu}\n",
      static_cast<int>(created->kind), runner.bins(), runner.window_frames(), identical ? "true" : "false",
      arenas.state().used(), arenas.stack().high_water_mark(), arenas.heap().high_water_mark(),
      arenas.stack().capacity(), arenas.heap().capacity());
  return 0;
}
