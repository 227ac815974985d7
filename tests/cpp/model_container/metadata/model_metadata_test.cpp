/*
 * Tests decode_model_metadata and the helpers built on its result: stft_config, lookahead_frames,
 * optimal_sample_rate and optimal_block_size. The local decode helper also requires that a
 * successful decode use up every byte written, so a fixture with extra bytes fails. The cases
 * cover default enhancement metadata, the order of enhancement fields, block size arithmetic that
 * overflows 64 bits, and STFT values that must be refused.
 */
#include "model_container/metadata/model_metadata.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/model_file_builder.h"

namespace nuv {
namespace {

using testing::ByteWriter;

// Checks remaining() only on success, because a failure may stop anywhere in the input.
Decoded<ModelMetadata> decode(const ByteWriter& w) {
  SectionReader reader(w.bytes().data(), w.size());
  auto result = decode_model_metadata(reader);
  if (result.has_value()) {
    EXPECT_EQ(reader.remaining(), 0u);
  }
  return result;
}

TEST(ModelMetadata, DefaultEnhancementStandsForTheFixedConfiguration) {
  ByteWriter w;
  // Variant 4 has no payload; it alone stands for the 48 kHz, 960/480 configuration checked below.
  w.varint(4);
  const auto metadata = decode(w);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->kind(), ModelMetadataKind::DefaultEnhancement);
  const StftConfig& stft = stft_config(*metadata);
  EXPECT_EQ(stft.sample_rate, 48000u);
  EXPECT_EQ(stft.fft_size, 960u);
  EXPECT_EQ(stft.window_size, 960u);
  EXPECT_EQ(stft.hop_size, 480u);
  EXPECT_FALSE(stft.symmetric);
  // 960 / 2 + 1 = 481 bins.
  EXPECT_EQ(stft.bin_count(), 481u);
  EXPECT_EQ(lookahead_frames(*metadata), 0u);
  EXPECT_EQ(optimal_sample_rate(*metadata), 48000u);
  // The hop of 480 samples at 48000 Hz scales to the requested rate: 480 × 16000 / 48000 = 160,
  // and 480 × 44100 / 48000 = 441.
  EXPECT_EQ(optimal_block_size(*metadata, 16000), 160u);
  EXPECT_EQ(optimal_block_size(*metadata, 44100), 441u);
  EXPECT_EQ(optimal_block_size(*metadata, 48000), 480u);
}

TEST(ModelMetadata, EnhancementLevelsComeInFileOrder) {
  ByteWriter w;
  // Variant 0, the STFT, a lookahead of 2, two present f32 levels (0.8, then 0.5), and two absent
  // optional configs.
  w.varint(0).stft(16000, 320, 320, 160).varint(2).u8(1).f32(0.8f).u8(1).f32(0.5f).u8(0).u8(0);
  const auto metadata = decode(w);
  ASSERT_TRUE(metadata.has_value());
  const auto* enhancement = metadata->get_if<ModelMetadata::Enhancement>();
  ASSERT_NE(enhancement, nullptr);
  EXPECT_EQ(enhancement->default_enhancement_level, 0.8f);
  EXPECT_EQ(enhancement->enhancement_level_scale, 0.5f);
  EXPECT_FALSE(enhancement->vad_config.has_value());
  EXPECT_FALSE(enhancement->dynamic_oa_config.has_value());
  EXPECT_EQ(lookahead_frames(*metadata), 2u);
}

TEST(ModelMetadata, BlockSizeIsExactForHopsWhoseProductOverflows64Bits) {
  // Decoding refuses such a transform (longer than a second); the arithmetic
  // stays exact regardless.
  const std::uint64_t hop = std::uint64_t{1} << 62;
  ModelMetadata::Enhancement enhancement;
  // A configuration with sample rate 3 and a hop of 2^62, as the arithmetic below uses them.
  enhancement.stft = StftConfig{3, hop, 1, WindowType::Hann, false, hop};
  const ModelMetadata metadata{enhancement};
  // 6 * 2^62 / 3 = 2^63, although 6 * 2^62 wraps in 64 bits.
  EXPECT_EQ(optimal_block_size(metadata, 6), std::size_t{1} << 63);
  // 48000 × 2^62 / 3 does not fit in size_t, so the result saturates at the maximum.
  EXPECT_EQ(optimal_block_size(metadata, 48000), std::numeric_limits<std::size_t>::max());
  // A requested rate of 0 gives a block size of 0.
  EXPECT_EQ(optimal_block_size(metadata, 0), 0u);
}

TEST(ModelMetadata, StftConfigThatWouldDivideByZeroIsRejected) {
  const struct {
    std::uint32_t rate;
    std::uint64_t fft, window, hop;
    std::string_view message;
  } cases[] = {
      {0, 320, 320, 160, "STFT sample rate of 0 in model metadata"},
      {16000, 0, 0, 0, "STFT FFT size of 0 in model metadata"},
      {16000, 320, 320, 0, "STFT hop size of 0 in model metadata"},
      {16000, 320, 0, 160, "STFT window size outside 1 to FFT size in model metadata"},
      {16000, 320, 321, 160, "STFT window size outside 1 to FFT size in model metadata"},
      {16000, 320, 320, 321, "STFT hop size above FFT size in model metadata"},
  };
  for (const auto& c : cases) {
    ByteWriter w;
    // Variant 2 with each STFT case, followed by the rest of its fields. The decode must stop at
    // the STFT check with the case's exact message.
    w.varint(2).stft(c.rate, c.fft, c.window, c.hop).varint(0).f32(0.5f).varint(0).varint(0).varint(0).varint(0);
    const auto metadata = decode(w);
    ASSERT_FALSE(metadata.has_value()) << c.message;
    EXPECT_EQ(metadata.error(), (DecodeError{DecodeError::Other{c.message}}));
  }
  ByteWriter edge;  // window = hop = fft is the largest valid configuration
  // Rate, FFT, window and hop all equal to 1 must decode, so the lower bound of 1 is inclusive.
  edge.varint(2).stft(1, 1, 1, 1).varint(0).f32(0.5f).varint(0).varint(0).varint(0).varint(0);
  EXPECT_TRUE(decode(edge).has_value());
}

}  // namespace
}  // namespace nuv
