/*
 * Tests `VadRunner`. First, the factory builds it from a decoded DfnVad preset, taking its bin
 * count and frame count from the model. Second, hops run without heap allocation and leave both
 * arenas empty after each call, and `reset` brings the runner back to a state where the same hops
 * give the same probabilities. Third, a runner built over storage that holds no DfnVad network
 * fails with an internal error on both `process_vad` and `reset`.
 */
#include "networks/runners/vad_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "networks/decoded_models.h"
#include "networks/dfn_models.h"
#include "networks/runners/runner_factory.h"
#include "support/allocation_counter.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using testing::FailsWith;

constexpr const char* kNotDfnVad =
    "internal error: entered unreachable code: VadRunner new was created with a DfnVad model";

TEST(VadRunner, TheFactoryMakesItForADfnVadModelWithItsWindow) {
  const auto decoded = testing::decode_preset("tiny_dfn_vad");
  auto created = create_runner(decoded->model);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->kind, RunnerKind::Vad);
  const auto& runner = dynamic_cast<const VadRunner&>(*created->runner);
  EXPECT_EQ(runner.bins(), 17u);
  EXPECT_EQ(runner.frames(), 3u);
  // The input window holds two floats per bin for each frame: 2 × 17 × 3 = 102.
  EXPECT_EQ(runner.storage().input().size(), 2u * 17u * 3u);
  EXPECT_EQ(runner.storage().kind(), LoadedModel::DfnVad);
}

TEST(VadRunner, HopsAllocateNothingLeaveTheArenasEmptyAndRepeatAfterAReset) {
  const auto decoded = testing::decode_preset("tiny_dfn_vad");
  auto created = create_runner(decoded->model);
  ASSERT_TRUE(created);
  ModelRunner& runner = *created->runner;
  // `storage()` is reached only through a const view, so `const_cast` is needed to call the
  // arenas' `used()` accessors.
  auto& arenas = const_cast<Arenas&>(dynamic_cast<const VadRunner&>(runner).storage().arenas());
  std::vector<std::vector<float>> hops;
  for (int h = 0; h < 6; ++h) {
    // 34 floats is two per bin for the model's 17 bins, the size of one hop.
    std::vector<float> hop(34);
    // (h × 5 + i) mod 11 − 5 gives values in [−5, 5], and the pattern differs from hop to hop.
    for (std::size_t i = 0; i < hop.size(); ++i) hop[i] = static_cast<float>((h * 5 + static_cast<int>(i)) % 11) - 5.0f;
    hops.push_back(hop);
  }
  std::vector<float> first;
  first.reserve(hops.size());
  // The first hop runs outside the allocation scope, so the scope counts only the later hops and
  // the reset.
  first.push_back(runner.process_vad(hops[0]));
  {
    const nuv::testing::AllocationScope allocations;
    for (int h = 1; h < 6; ++h) {
      first.push_back(runner.process_vad(hops[h]));
      EXPECT_EQ(arenas.stack().used(), 0u);
      EXPECT_EQ(arenas.heap().used(), 0u);
    }
    // The reset is inside the scope, so it must not allocate either.
    runner.reset();
    EXPECT_EQ(allocations.allocations(), 0u);
  }
  // The replay after the reset must match the first run exactly, which shows that the reset clears
  // every piece of state that carries from hop to hop.
  for (int h = 0; h < 6; ++h) EXPECT_EQ(runner.process_vad(hops[h]), first[h]) << h;
}

TEST(VadRunner, AnotherNetworkIsAnInternalError) {
  const DecodedModel model = testing::passthrough_model(testing::metadata_of_kind(ModelMetadataKind::Vad, 32));
  // An input window sized for 17 bins and 2 frames, with no network behind it.
  auto storage = ModelStorage::create({}, 2 * 17 * 2, NoNetwork{});
  ASSERT_TRUE(storage);
  VadRunner runner(model, std::move(*storage), 17, 2);
  std::vector<float> hop(34, 0.0f);
  // `static_cast<void>` discards the probability that `process_vad` returns.
  EXPECT_THAT([&] { static_cast<void>(runner.process_vad(hop)); }, FailsWith(kNotDfnVad));
  EXPECT_THAT([&] { runner.reset(); }, FailsWith(kNotDfnVad));
}

}  // namespace
}  // namespace nuv
