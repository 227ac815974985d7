#include "model_container/network/dfn_tree.h"

#include <gtest/gtest.h>

#include "model_container/network/network_catalogue_support.h"

namespace nuv {
namespace {

// Round trips of every tiny preset's tree, the settings/record mismatches the
// decoder must not judge (head settings without a head and the reverse, the
// transposed up-sampling kind), and the failures: a separable byte of 2, tags of
// 2 for the head's settings, the FiLM settings, the head's record and the
// conditioner (after the head was decoded), and trees one byte short.
TEST(DfnTree, DecodesTheCatalogueExactly) { testing::check_network_cases(ModelNetworkKind::Dfn); }

TEST(DfnTree, ModelFilesReadBackAndDropCompletely) { testing::check_model_files(ModelNetworkKind::Dfn); }

TEST(DfnTree, TreeIsOneAllocationAndAFailureGivesItBack) { testing::check_one_allocation(ModelNetworkKind::Dfn); }

TEST(DfnTree, FailingTreeFailsTheContainerReadAndFreesTheContext) {
  testing::check_failures_in_containers(ModelNetworkKind::Dfn);
}

TEST(DfnTree, VadDecoderPresenceFollowsTheFileNotTheSettings) {
  for (const auto& c : testing::network_catalogue()) {
    if (c.name != "dfn_vad_absent_decoder_present" && c.name != "dfn_vad_present_decoder_absent") continue;
    SCOPED_TRACE(c.name);
    const auto& tree = c.expected.at("tree");
    EXPECT_NE(tree.at("config").at("vad").is_null(), tree.at("params").at("vad_decoder").is_null());
  }
}

}  // namespace
}  // namespace nuv
