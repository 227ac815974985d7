#include "model_container/records/tensor_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "model_container/container/deserialization/tensor_decode_context.h"
#include "model_container/records/record_catalogue_support.h"
#include "support/model_file_builder.h"

namespace nuv {
namespace {

using testing::AlignedBytes;
using testing::ByteWriter;

// Both forms, every check in the reader's order (offsets, byte length, alignment,
// rank, stride size, reach with overflow-checked arithmetic, a zero shape entry
// before the rank), running out of bytes and bad varints.
TEST(TensorRecord, DecodesTheFixtureCatalogueExactly) {
  const auto cases = testing::record_cases_for({"Tensor"});
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) testing::check_record_case(c);
  EXPECT_FALSE(current_tensor_decode_context().has_value());
}

// start, end, rank, four shape and four stride entries.
ByteWriter region_record(std::uint64_t start, std::uint64_t end, std::size_t rows, std::size_t cols) {
  ByteWriter w;
  w.varint(start).varint(end).varint(2).varint(1).varint(1).varint(rows).varint(cols);
  w.varint(rows * cols).varint(rows * cols).varint(cols).varint(1);
  return w;
}

TEST(TensorRecord, BorrowsTheDataRegionWithoutCopying) {
  std::vector<std::byte> bytes(256);
  AlignedBytes region(bytes);
  const float first[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  std::memcpy(region.mutable_data() + 128, first, sizeof first);
  const ByteWriter w = region_record(128, 128 + sizeof first, 2, 3);

  TensorDecodeContextScope scope({region.data(), region.size()});
  SectionReader reader(w.bytes().data(), w.size());
  auto tensor = decode_tensor(reader);
  ASSERT_TRUE(tensor.has_value()) << describe(tensor.error());
  EXPECT_EQ(reinterpret_cast<const std::byte*>(tensor->data()), region.data() + 128);
  EXPECT_EQ(tensor->storage_kind(), TensorStorageKind::Borrowed);
  EXPECT_EQ(tensor->len(), 6u);
  EXPECT_EQ(tensor->extent(0), 2u);
  EXPECT_EQ(tensor->extent(1), 3u);
  EXPECT_TRUE(tensor->is_contiguous());

  // The tensor reads the region in place: a change there shows through.
  const float changed = -7.5f;
  std::memcpy(region.mutable_data() + 128 + 4 * sizeof(float), &changed, sizeof changed);
  EXPECT_EQ(tensor->data()[4], -7.5f);
  tensor->release();
  float after[6];
  std::memcpy(after, region.data() + 128, sizeof after);
  EXPECT_EQ(after[0], 1.0f);  // releasing a borrowed tensor leaves its memory alone
}

TEST(TensorRecord, InlineDataPointIntoTheSection) {
  ByteWriter w;
  w.varint(3).f32(0.5f).f32(-1.0f).f32(2.0f);
  w.varint(1).varint(1).varint(1).varint(1).varint(3).varint(3).varint(3).varint(3).varint(1);
  const AlignedBytes section(w.bytes(), 3);  // the data land on a 4-byte boundary

  ASSERT_FALSE(current_tensor_decode_context().has_value());
  SectionReader reader(section.data(), section.size());
  auto tensor = decode_tensor(reader);
  ASSERT_TRUE(tensor.has_value()) << describe(tensor.error());
  EXPECT_EQ(reinterpret_cast<const std::byte*>(tensor->data()), section.data() + 1);
  EXPECT_EQ(reader.consumed(), 1u + 12u + 9u);
  EXPECT_EQ(tensor->data()[2], 2.0f);
}

// Each thread has its own decode context: a thread without one reads the inline form
// while another thread's region is installed.
TEST(TensorRecordConcurrent, FormFollowsTheDecodingThreadsContext) {
  ByteWriter w;
  w.varint(1).f32(4.0f).varint(1).varint(1).varint(1).varint(1).varint(1).varint(1).varint(1).varint(1).varint(1);
  const AlignedBytes section(w.bytes(), 3);
  const AlignedBytes region(std::vector<std::byte>(64));
  TensorDecodeContextScope scope({region.data(), region.size()});

  bool inline_decoded = false;
  std::thread([&] {
    SectionReader reader(section.data(), section.size());
    auto tensor = decode_tensor(reader);
    inline_decoded = tensor.has_value() && tensor->data()[0] == 4.0f && reader.consumed() == section.size();
  }).join();
  EXPECT_TRUE(inline_decoded);

  // Here the same bytes are region offsets: start 1, then end 0 (the first data byte).
  SectionReader reader(section.data(), section.size());
  const auto tensor = decode_tensor(reader);
  ASSERT_FALSE(tensor.has_value());
  EXPECT_EQ(tensor.error(), (DecodeError{DecodeError::Other{kTensorOffsetsMessage}}));
}

}  // namespace
}  // namespace nuv
