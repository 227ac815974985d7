/*
 * Tests `copy_speaker_embedding`, which turns a `Tensor` into an owned, contiguous tensor of the
 * same shape, whether the input is a strided slice or a borrowed view. The first test checks the
 * values and that the copy no longer follows its source. The second test checks that rank and
 * shape are kept for ranks one to four and for an empty shape.
 */
#include "networks/runners/speaker_embedding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace nuv {
namespace {

using ::testing::ElementsAre;

TEST(CopySpeakerEmbedding, CopiesAStridedViewIntoAnOwnedContiguousTensor) {
  // A [3, 4] source; its column 1 as a [3, 1] view (stride 4), and rows 0..1 as [1, 2, 4].
  std::vector<float> source(12);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
  Tensor whole = Tensor::borrow(source.data(), source.size(), {3, 4});
  // Rows [0, end) and column [1, 2) of a row-major [3, 4] tensor. This picks the offsets 1, 5 and
  // 9, so the copy must gather across a row stride of 4.
  Tensor column = whole.slice({{0, kOpenEnd}, {1, 2}});

  Tensor copy = copy_speaker_embedding(column);
  EXPECT_EQ(copy.storage_kind(), TensorStorageKind::Owned);
  EXPECT_TRUE(copy.is_contiguous());
  EXPECT_THAT(copy.shape(), ElementsAre(3, 1));
  EXPECT_THAT(std::vector<float>(copy.data(), copy.data() + copy.len()), ElementsAre(1, 5, 9));

  // Offset 5 is row 1 of the column view, so a copy that still pointed into `source` would read -1
  // here instead of 5.
  source[5] = -1.0F;  // the copy does not follow its source
  EXPECT_EQ(copy.data()[1], 5.0F);
}

TEST(CopySpeakerEmbedding, KeepsRankAndShapeOfEveryRank) {
  std::vector<float> source(24);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
  // Shape {0, 5} holds no elements, so the value loop below runs zero times and only rank and
  // shape are checked.
  for (const std::vector<std::size_t>& shape :
       {std::vector<std::size_t>{24}, {1, 24}, {2, 3, 4}, {1, 2, 3, 4}, {0, 5}}) {
    Tensor view = Tensor::borrow(source.data(), source.size(), shape);
    Tensor copy = copy_speaker_embedding(view);
    EXPECT_EQ(copy.rank(), shape.size());
    EXPECT_THAT(copy.shape(), ::testing::ElementsAreArray(shape));
    // This is an ASSERT, so a length that disagrees with the shape stops the test before the loop
    // indexes past the copy.
    ASSERT_EQ(copy.len(), copy.element_count());
    for (std::size_t i = 0; i < copy.len(); ++i) EXPECT_EQ(copy.data()[i], source[i]);
  }
}

}  // namespace
}  // namespace nuv
