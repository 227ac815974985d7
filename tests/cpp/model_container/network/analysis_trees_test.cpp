#include <gtest/gtest.h>

#include "model_container/network/lumeq_unet_tree.h"
#include "model_container/network/network_catalogue_support.h"
#include "model_container/network/sorvant_crnn_tree.h"

namespace nuv {
namespace {

// Round trips of the tiny presets of both analysis networks (among them a U-Net of
// one stage, whose two absent stages take one tag byte each, and one of none), a
// U-Net whose second of two stages is absent (decodes: building refuses it), a stage
// tag of 2, a hidden-layer tag of 3 in a head, and trees one byte short.
TEST(AnalysisTrees, DecodeTheCatalogueExactly) {
  testing::check_network_cases(ModelNetworkKind::SorvantCrnn);
  testing::check_network_cases(ModelNetworkKind::LumeqUnet);
}

TEST(AnalysisTrees, ModelFilesReadBackAndDropCompletely) {
  testing::check_model_files(ModelNetworkKind::SorvantCrnn);
  testing::check_model_files(ModelNetworkKind::LumeqUnet);
}

TEST(AnalysisTrees, TreeIsOneAllocationAndAFailureGivesItBack) {
  testing::check_one_allocation(ModelNetworkKind::SorvantCrnn);
  testing::check_one_allocation(ModelNetworkKind::LumeqUnet);
}

TEST(AnalysisTrees, FailingTreeFailsTheContainerReadAndFreesTheContext) {
  testing::check_failures_in_containers(ModelNetworkKind::SorvantCrnn);
  testing::check_failures_in_containers(ModelNetworkKind::LumeqUnet);
}

}  // namespace
}  // namespace nuv
