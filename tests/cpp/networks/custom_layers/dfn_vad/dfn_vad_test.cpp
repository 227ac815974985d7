/*
 * Tests DfnVad built from the tiny_dfn_vad preset. Each missing record or mismatched setting must
 * fail construction with its own message, in the order the network builds its parts. A built
 * network must step without allocating and move its state on. After reset it must repeat its first
 * output exactly.
 */
#include "networks/custom_layers/dfn_vad/dfn_vad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_container/metadata/model_metadata.h"
#include "networks/dfn_models.h"
#include "support/allocation_counter.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using testing::copy_tree;
using testing::decode_preset;
using testing::FailsWith;

TEST(DfnVad, EachMissingRecordFailsWithItsMessageInBuildOrder) {
  const auto decoded = decode_preset("tiny_dfn_vad");
  const DfnVadTree& original = *decoded->model.network.tree_if<DfnVadTree>();
  const StftConfig transform = stft_config(decoded->model.metadata);
  struct Row {
    const char* what;
    std::function<void(DfnVadTree&)> remove;
    std::string message;
  };
  const std::vector<Row> table{
      {"encoder erb block 2 norm", [](DfnVadTree& t) { t.params.encoder.erb_blocks[2].norm.reset(); },
       "Conv2dNormAct is configured with a norm layer but no weights were provided"},
      {"encoder GRU input group 0", [](DfnVadTree& t) { t.params.encoder.gru.input_layer.layers[0].reset(); },
       "Params should exist"},
      {"head input block norm", [](DfnVadTree& t) { t.params.vad_decoder.input_block.norm.reset(); },
       "Conv2dNormAct is configured with a norm layer but no weights were provided"},
      {"head extra block 0", [](DfnVadTree& t) { t.params.vad_decoder.extra_blocks[0].reset(); },
       "Params should exist"},
      {"hop and fft of another transform",
       [](DfnVadTree& t) {
         // These are 64 and 32 against the transform's 32 and 16, as the message reports.
         t.config.fft_size = 64;
         t.config.hop_size = 32;
       },
       "DfnVad settings do not fit the model's transform: fft_size 64 and hop_size 32 against 32 and 16"},
      {"filterbank",
       [](DfnVadTree& t) {
         // Keeps only 4 of the filterbank's 8 columns.
         t.params.erb_filterbank = t.params.erb_filterbank.slice({{0, 17}, {0, 4}});
       },
       "DfnVad erb_filterbank must be [17, 8]; found [17, 4]"},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].what);
    auto tree = copy_tree(original);
    // Tree i gets row i's change and every later row's, so construction must report row i's fault
    // first. The rows must therefore stay in the order the network builds its parts.
    for (std::size_t j = i; j < table.size(); ++j) table[j].remove(*tree);
    EXPECT_THAT([&] { DfnVad(tree->config, tree->params, transform); }, FailsWith(table[i].message));
  }
}

TEST(DfnVad, StepsAllocateNothingMoveOnAndRepeatAfterAReset) {
  const auto decoded = decode_preset("tiny_dfn_vad");
  const DfnVadTree& tree = *decoded->model.network.tree_if<DfnVadTree>();
  const StftConfig transform = stft_config(decoded->model.metadata);
  DfnVad network(tree.config, tree.params, transform);
  auto arenas = Arenas::create_or_fatal(4096, 1 << 16, 1 << 16);
  // Two planes of bin_count bins over window_frames frames, which the {1, 2, 17, 3} shape below
  // assumes for this preset.
  std::vector<float> values(2 * transform.bin_count() * tree.config.window_frames, 0.0f);
  // A repeating pattern from -3 to 3.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7) - 3.0f;
  const Tensor window = Tensor::borrow(values.data(), values.size(), {1, 2, 17, 3});
  // The first step runs outside the allocation scope, so only the second is counted.
  const float first = network.forward(*arenas, window);
  float second = 0.0f;
  {
    const nuv::testing::AllocationScope allocations;
    second = network.forward(*arenas, window);
    EXPECT_EQ(allocations.allocations(), 0u);
  }
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, 1.0f);
  EXPECT_NE(first, second);  // the GRU state moved on
  EXPECT_EQ(arenas->stack().used(), 0u);
  EXPECT_EQ(arenas->heap().used(), 0u);
  network.reset();
  // After reset, the output must equal the first one exactly, not just within a tolerance.
  EXPECT_EQ(network.forward(*arenas, window), first);
}

}  // namespace
}  // namespace nuv
