#include "model_container/records/settings_decode.h"

#include <gtest/gtest.h>

#include "model_container/records/record_catalogue_support.h"

namespace nuv {
namespace {

// Activation indices 0 to 6 and 7, optional activations and sizes, the optional size
// triple, size pairs and the attention-pooling settings.
TEST(SettingsDecode, DecodesTheFixtureCatalogueExactly) {
  const auto cases = testing::record_cases_for(
      {"Activation", "Option<Activation>", "Option<usize>", "OptionalUsizeTriple", "SizePair", "AttentionPoolConfig"});
  ASSERT_GT(cases.size(), 20u);
  for (const auto& c : cases) testing::check_record_case(c);
}

}  // namespace
}  // namespace nuv
