#include "model_container/network/fast_enhancer_tree.h"

#include <gtest/gtest.h>

#include "model_container/network/network_catalogue_support.h"

namespace nuv {
namespace {

// Round trips of every tiny preset's tree, slots beyond the counts present, an
// encoder layer missing below its count and a zero fstride (the network's business,
// not the decoder's), and the failures: tags of 2 in each of the three runs of
// optional records, and a tree one byte short.
TEST(FastEnhancerTree, DecodesTheCatalogueExactly) { testing::check_network_cases(ModelNetworkKind::FastEnhancer); }

TEST(FastEnhancerTree, ModelFilesReadBackAndDropCompletely) {
  testing::check_model_files(ModelNetworkKind::FastEnhancer);
}

TEST(FastEnhancerTree, TreeIsOneAllocationAndAFailureGivesItBack) {
  testing::check_one_allocation(ModelNetworkKind::FastEnhancer);
}

TEST(FastEnhancerTree, FailingTreeFailsTheContainerReadAndFreesTheContext) {
  testing::check_failures_in_containers(ModelNetworkKind::FastEnhancer);
}

TEST(FastEnhancerTree, AbsentSlotsTakeOneByteEach) {
  for (const auto& c : testing::network_catalogue()) {
    if (c.name != "fast_enhancer_encoder_layer_3_absent") continue;
    const auto& layers = c.expected.at("tree").at("params").at("encoder").at("layers");
    EXPECT_EQ(layers.size(), kFastEnhancerSlots);
    EXPECT_TRUE(layers.at(3).is_null());
    EXPECT_FALSE(layers.at(4).is_null());
    return;
  }
  ADD_FAILURE() << "the catalogue lacks the case";
}

}  // namespace
}  // namespace nuv
