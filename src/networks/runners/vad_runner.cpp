/*
 * Runs a DfnVad network once per hop. process_vad writes the hop's spectrum into the storage's
 * look-back window, reads the whole window back as the input tensor and returns the network's
 * speech probability. reset empties the window and the network's state. Both methods go fatal when
 * the storage holds another network.
 */
#include "networks/runners/vad_runner.h"

#include <utility>

#include "networks/runners/look_back_window.h"
#include "tensor_engine/fatal_error.h"

namespace nuv {

namespace {

// One message serves both the step and the reset paths.
constexpr const char* kNotDfnVad =
    "internal error: entered unreachable code: VadRunner new was created with a DfnVad model";

}  // namespace

VadRunner::VadRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins, std::size_t frames) noexcept
    : ModelRunner(model), storage_(std::move(storage)), bins_(bins), frames_(frames) {}

float VadRunner::process_vad(std::span<const float> spectrum) {
  update_look_back(storage_.input(), bins_, frames_, spectrum);
  auto* network = storage_.network_if<DfnVad>();
  if (network == nullptr) fatal(kNotDfnVad);
  const Tensor window = look_back_input(storage_.input(), bins_, frames_);
  return network->forward(storage_.arenas(), window);
}

void VadRunner::reset() {
  storage_.clear_input();
  auto* network = storage_.network_if<DfnVad>();
  if (network == nullptr) fatal(kNotDfnVad);
  network->reset();
}

}  // namespace nuv
