/*
 * Tests ModelStorage::create, which takes state, stack and heap arena sizes, an input length and a
 * network. It builds one arena block and a zeroed, 64-byte-aligned float input buffer. The tests
 * pin the block's size arithmetic and check that the input and arenas keep their addresses across
 * moves. They also check that arena tensors allocate and release inside the storage. Sizes near
 * 2^64 must produce a StorageFailure naming the failing part and its ArenaError instead of
 * wrapping, and the arena block is checked before the input.
 */
#include "networks/model_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace nuv {
namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
// With a 64-bit size_t, 2^63 bytes is one past the largest signed value.
constexpr std::size_t kTwo63 = std::size_t{1} << 63;
// 2^61 floats make exactly 2^63 bytes.
constexpr std::size_t kTwo61 = std::size_t{1} << 61;

bool all_zero(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0F; });
}

TEST(ModelStorage, PassthroughWithZeroSizesGetsOneZeroInputElementAndEmptyArenas) {
  auto storage = ModelStorage::create({0, 0, 0}, 0, NoNetwork{});
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->kind(), LoadedModel::Passthrough);
  EXPECT_NE(storage->network_if<NoNetwork>(), nullptr);
  ASSERT_EQ(storage->input().size(), 1u);
  EXPECT_EQ(storage->input()[0], 0.0F);
  // A zero input length is raised to one float, 4 bytes.
  EXPECT_EQ(storage->input_buffer().byte_size(), 4u);
  // Even with every arena size zero, the block is one byte.
  EXPECT_EQ(storage->arenas().block().byte_size(), 1u);
  EXPECT_EQ(storage->arenas().state().capacity(), 0u);
  EXPECT_EQ(storage->arenas().stack().capacity(), 0u);
  EXPECT_EQ(storage->arenas().heap().capacity(), 0u);
}

TEST(ModelStorage, InputBufferIsZeroedAlignedAndKeepsItsAddressWhenMoved) {
  auto created = ModelStorage::create({10, 100, 50}, 2570, NoNetwork{});
  ASSERT_TRUE(created);
  ModelStorage storage = std::move(*created);
  const float* input = storage.input().data();
  const Arenas* arenas = &storage.arenas();
  EXPECT_EQ(storage.input().size(), 2570u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(input) % 64, 0u);
  EXPECT_TRUE(all_zero(storage.input()));
  // State 10 and stack 100 are each rounded up to 64 bytes, giving 64 and 128, while heap 50 is
  // added as it is: 242 bytes.
  EXPECT_EQ(storage.arenas().block().byte_size(), 64u + 128u + 50u);

  // The input buffer and arenas are owned indirectly, so moving the storage leaves both at the
  // same address.
  ModelStorage moved = std::move(storage);
  EXPECT_EQ(moved.input().data(), input);
  EXPECT_EQ(&moved.arenas(), arenas);

  std::fill(moved.input().begin(), moved.input().end(), 3.0F);
  moved.clear_input();
  EXPECT_TRUE(all_zero(moved.input()));
}

TEST(ModelStorage, ArenaTensorsWorkInTheStorageArenas) {
  auto storage = ModelStorage::create({256, 256, 256}, 4, NoNetwork{});
  ASSERT_TRUE(storage);
  Tensor scratch = storage->arenas().stack().alloc({2, 8});
  Tensor output = storage->arenas().heap().alloc_tensor({1, 2, 3, 1});
  Tensor state = storage->arenas().state().alloc({1, 16});
  // The stack counts slots and the heap counts bytes used. The state tensor is never released, so
  // state usage is not checked.
  EXPECT_EQ(storage->arenas().stack().slot_count(), 1u);
  EXPECT_GT(storage->arenas().heap().used(), 0u);
  // Releasing the heap tensor returns heap use to zero, and releasing the stack tensor frees its
  // only slot.
  output.release();
  scratch.release();
  EXPECT_EQ(storage->arenas().stack().slot_count(), 0u);
  EXPECT_EQ(storage->arenas().heap().used(), 0u);
}

struct SizeFailureCase {
  const char* name;
  ArenaSizes sizes;
  std::size_t input_length;
  StorageFailure::Part part;
  ArenaError error;
};

class ModelStorageSizeFailure : public ::testing::TestWithParam<SizeFailureCase> {};

// Every size comes from the model file: none may wrap into a small block.
TEST_P(ModelStorageSizeFailure, FailsWithTheKindInsteadOfWrapping) {
  const auto& c = GetParam();
  auto storage = ModelStorage::create(c.sizes, c.input_length, NoNetwork{});
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error().part, c.part);
  EXPECT_EQ(storage.error().error, c.error);
}

// Traced sizes: state kMax or stack 2^64 − 63 wrap when rounded up to 64, giving InvalidAlign.
// 2^63 + 2^63 + 64 wraps in the sum, and a heap of kMax exceeds the signed range, both giving
// TooManyElements. A heap of 2^63 − 63 rounds to 2^63, giving InvalidAlign. For the input, kMax
// floats wrap when multiplied by 4 and 2^61 floats are 2^63 bytes, both TooManyElements. 2^61 − 15
// floats are 2^63 − 60 bytes, which rounds to 2^63, giving InvalidAlign.
INSTANTIATE_TEST_SUITE_P(
    NearTwoTo64, ModelStorageSizeFailure,
    ::testing::Values(
        SizeFailureCase{
            "StateRoundsPastTheTop", {kMax, 0, 0}, 0, StorageFailure::Part::ArenaBlock, ArenaError::InvalidAlign},
        SizeFailureCase{
            "StackRoundsPastTheTop", {0, kMax - 62, 0}, 0, StorageFailure::Part::ArenaBlock, ArenaError::InvalidAlign},
        SizeFailureCase{
            "SumWraps", {kTwo63, kTwo63, 64}, 0, StorageFailure::Part::ArenaBlock, ArenaError::TooManyElements},
        SizeFailureCase{
            "HeapAboveSignedRange", {0, 0, kMax}, 0, StorageFailure::Part::ArenaBlock, ArenaError::TooManyElements},
        SizeFailureCase{"TotalRoundsAboveSignedRange",
                        {0, 0, kTwo63 - 63},
                        0,
                        StorageFailure::Part::ArenaBlock,
                        ArenaError::InvalidAlign},
        SizeFailureCase{
            "BlockReportedBeforeInput", {kMax, 0, 0}, kMax, StorageFailure::Part::ArenaBlock, ArenaError::InvalidAlign},
        SizeFailureCase{
            "InputBytesWrap", {0, 0, 0}, kMax, StorageFailure::Part::InputBuffer, ArenaError::TooManyElements},
        SizeFailureCase{"InputAboveTwoTo61Minus1",
                        {0, 0, 0},
                        kTwo61,
                        StorageFailure::Part::InputBuffer,
                        ArenaError::TooManyElements},
        SizeFailureCase{"InputRoundsAboveSignedRange",
                        {0, 0, 0},
                        kTwo61 - 15,
                        StorageFailure::Part::InputBuffer,
                        ArenaError::InvalidAlign}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ModelStorage, FailureMessagesNameThePartAndTheKind) {
  // The message joins a phrase for the part with the enumerator's name.
  EXPECT_EQ(storage_failure_message({StorageFailure::Part::ArenaBlock, ArenaError::InvalidAlign}),
            "Failed to create arenas: InvalidAlign");
  EXPECT_EQ(storage_failure_message({StorageFailure::Part::InputBuffer, ArenaError::TooManyElements}),
            "Failed to create the input buffer: TooManyElements");
}

}  // namespace
}  // namespace nuv
