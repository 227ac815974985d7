#include "model_container/records/block_params_decode.h"

#include <gtest/gtest.h>

#include <map>

#include "model_container/container/deserialization/tensor_decode_context.h"
#include "model_container/records/record_catalogue_support.h"
#include "support/allocation_counter.h"
#include "support/model_file_builder.h"

namespace nuv {
namespace {

const std::set<std::string> kBlockDecoders{"Conv2dNormActParams",
                                           "GroupedLinearParams",
                                           "GruParams",
                                           "SqueezedGruParams",
                                           "DfnEncoderParams",
                                           "VadDecoderParams",
                                           "deep_filter_net::VadConfig",
                                           "Option<deep_filter_net::VadConfig>",
                                           "Option<SpeakerFusionConfig>",
                                           "UpsampleConv",
                                           "AttentionPoolParams",
                                           "UnetEncoderStageParams"};

// Every block record round-trips with all optional slots filled and with them empty;
// a tag of 2 in every optional slot, nested ones included, fails with
// UnexpectedVariant naming that slot's type; every record one byte short fails with
// EndOfData(1); and the edge cases of the records.
TEST(BlockParamsDecode, DecodesTheFixtureCatalogueExactly) {
  const auto cases = testing::record_cases_for(kBlockDecoders);
  std::map<std::string, int> round_trips;
  std::map<std::string, int> bad_tags;
  for (const auto& c : cases) {
    testing::check_record_case(c);
    if (c.expected.contains("record")) ++round_trips[c.decoder];
    if (c.name.find("_tag_2_at_") != std::string::npos) ++bad_tags[c.decoder];
  }
  for (const auto& decoder : kBlockDecoders) EXPECT_GT(round_trips[decoder], 0) << decoder;
  // Slots of the fully filled records: pairs' biases, runs and nested optionals.
  EXPECT_EQ(bad_tags["Conv2dNormActParams"], 4);
  EXPECT_EQ(bad_tags["GroupedLinearParams"], 16);
  EXPECT_EQ(bad_tags["GruParams"], 12);
  EXPECT_EQ(bad_tags["SqueezedGruParams"], 16 + 12 + 1 + 16);
  EXPECT_EQ(bad_tags["DfnEncoderParams"], 6 * 4 + 16 + 45);
  EXPECT_EQ(bad_tags["VadDecoderParams"], 4 + 2 + 4 * 5);
  EXPECT_EQ(bad_tags["AttentionPoolParams"], 2 + 1 + 3 * 2 + 1);
  EXPECT_EQ(bad_tags["UnetEncoderStageParams"], 2);
  EXPECT_FALSE(current_tensor_decode_context().has_value());
}

// Records are held by value and their tensors borrow the region: decoding a whole
// encoder allocates nothing, and neither does a decode that fails part-way (so a
// failure has nothing to give back).
TEST(BlockParamsDecode, DecodingAllocatesNothingWhetherItSucceedsOrFails) {
  const auto cases = testing::record_cases_for({"DfnEncoderParams"});
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::AlignedBytes section(c.section);
    const testing::AlignedBytes region(c.region);
    TensorDecodeContextScope scope({region.data(), region.size()});
    SectionReader reader(section.data(), section.size());
    const testing::AllocationScope allocations;
    {
      const auto decoded = decode_dfn_encoder_params(reader);
      EXPECT_EQ(decoded.has_value(), c.expected.contains("record"));
    }
    EXPECT_EQ(allocations.allocations(), 0u);
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace nuv
