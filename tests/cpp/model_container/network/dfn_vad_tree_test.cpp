#include "model_container/network/dfn_vad_tree.h"

#include <gtest/gtest.h>

#include "model_container/network/network_catalogue_support.h"

namespace nuv {
namespace {

// Round trip of the tiny voice-activity tree (its head settings carry no tag: a
// spare_size of 0 is read as the record's first byte), a separable byte of 7,
// and a tree one byte short.
TEST(DfnVadTree, DecodesTheCatalogueExactly) { testing::check_network_cases(ModelNetworkKind::DfnVad); }

TEST(DfnVadTree, ModelFilesReadBackAndDropCompletely) { testing::check_model_files(ModelNetworkKind::DfnVad); }

TEST(DfnVadTree, TreeIsOneAllocationAndAFailureGivesItBack) { testing::check_one_allocation(ModelNetworkKind::DfnVad); }

TEST(DfnVadTree, FailingTreeFailsTheContainerReadAndFreesTheContext) {
  testing::check_failures_in_containers(ModelNetworkKind::DfnVad);
}

}  // namespace
}  // namespace nuv
