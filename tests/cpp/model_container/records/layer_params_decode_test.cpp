#include "model_container/records/layer_params_decode.h"

#include <gtest/gtest.h>

#include "model_container/records/record_catalogue_support.h"

namespace nuv {
namespace {

// Weight and bias pairs, batch-normalisation quads and layer-norm pairs: present and
// absent parts, tag bytes above 1, a failing tensor after others decoded, shared byte
// ranges, and the inline forms.
TEST(LayerParamsDecode, DecodesTheFixtureCatalogueExactly) {
  const auto cases = testing::record_cases_for(
      {"LinearParams", "Conv2dParams", "Conv1dParams", "BatchNorm2dParams", "BatchNorm1dParams", "LayerNormParams"});
  ASSERT_GT(cases.size(), 15u);
  for (const auto& c : cases) testing::check_record_case(c);
}

}  // namespace
}  // namespace nuv
