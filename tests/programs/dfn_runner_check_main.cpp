// Runs a model's runner (enhancement, target-speaker or voice-activity) over hops of
// spectra so that the Python tests can compare it with the PyTorch reference.
//
//   nuv_dfn_runner_check MODEL SPECTRA OUT [--embedding EMB] [--reset-after N]
//
// SPECTRA holds hops × F × 2 float32 (real, imaginary); EMB holds S float32, stored
// as the target-speaker runner's embedding [1, S]. OUT receives per hop the enhanced
// F × 2 float32 and the voice-activity value (NaN without one), or for a
// voice-activity runner the probability alone. With --reset-after N the runner is
// reset after hop N. After every hop the stack and heap arenas must be empty again.
// One JSON line on stdout reports the runner and its arenas' high-water marks; a
// runner that cannot be created reports {"error": ...} and exits with 3.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "networks/runners/enhancement_runner.h"
#include "networks/runners/runner_factory.h"
#include "networks/runners/tse_enhancement_runner.h"
#include "networks/runners/vad_runner.h"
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

const nuv::ModelStorage& storage_of(const nuv::ModelRunner& runner) {
  if (const auto* r = dynamic_cast<const nuv::EnhancementRunner*>(&runner)) return r->storage();
  if (const auto* r = dynamic_cast<const nuv::TseEnhancementRunner*>(&runner)) return r->storage();
  return dynamic_cast<const nuv::VadRunner&>(runner).storage();
}

int fail(const std::string& message) {
  std::printf("{\"error\": \"%s\"}\n", message.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: nuv_dfn_runner_check MODEL SPECTRA OUT [--embedding EMB] [--reset-after N]\n");
    return 2;
  }
  const char* embedding_path = nullptr;
  long reset_after = -1;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--embedding") embedding_path = argv[i + 1];
    if (flag == "--reset-after") reset_after = std::strtol(argv[i + 1], nullptr, 10);
  }

  auto loaded = nuv::load_model_file(argv[1]);
  if (!loaded) return fail("the model file does not load");
  const nuv::DecodedModel& model = (*loaded)->model;
  auto created = nuv::create_runner(model);
  if (!created) return fail(nuv::runner_creation_failure_message(created.error()));
  nuv::ModelRunner& runner = *created->runner;
  // The arenas' counters are read-only here; the runners hand out a const storage.
  auto& arenas = const_cast<nuv::Arenas&>(storage_of(runner).arenas());
  const std::size_t bins = nuv::stft_config(model.metadata).bin_count();

  if (embedding_path != nullptr) {
    std::vector<float> values = read_floats(embedding_path);
    const nuv::Tensor tensor = nuv::Tensor::borrow(values.data(), values.size(), {1, values.size()});
    if (runner.set_speaker_embedding({tensor, values.size()}).status != nuv::SpeakerEmbeddingOutcome::Status::Stored) {
      return fail("the speaker embedding was refused");
    }
  }

  const std::vector<float> spectra = read_floats(argv[2]);
  const std::size_t hops = spectra.size() / (2 * bins);
  std::vector<float> out;
  std::vector<float> hop(2 * bins);
  try {
    for (std::size_t h = 0; h < hops; ++h) {
      std::copy_n(spectra.begin() + static_cast<std::ptrdiff_t>(h * 2 * bins), 2 * bins, hop.begin());
      if (created->kind == nuv::RunnerKind::Vad) {
        out.push_back(runner.process_vad(hop));
      } else {
        const auto voice_activity = runner.process_enhancement(hop);
        out.insert(out.end(), hop.begin(), hop.end());
        out.push_back(voice_activity.value_or(std::numeric_limits<float>::quiet_NaN()));
      }
      if (arenas.stack().used() != 0 || arenas.heap().used() != 0) {
        return fail("arenas not empty after hop " + std::to_string(h));
      }
      if (static_cast<long>(h) + 1 == reset_after) runner.reset();
    }
  } catch (const nuv::FatalError& error) {
    return fail(error.message());
  }

  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  std::printf(
      "{\"kind\": %d, \"bins\": %zu, \"hops\": %zu, \"state_used\": %zu, \"stack_high_water\": %zu, "
      "\"heap_high_water\": %zu, \"stack_capacity\": %zu, \"heap_capacity\": %zu}\n",
      static_cast<int>(created->kind), bins, hops, arenas.state().used(), arenas.stack().high_water_mark(),
      arenas.heap().high_water_mark(), arenas.stack().capacity(), arenas.heap().capacity());
  return 0;
}
