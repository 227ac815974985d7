/*
 * Reads TitaNet model files built by a helper with flags that shrink every tensor to one value,
 * omit a block or replace an option tag, and checks the tree that deserialize_model_container
 * decodes from them.
 */
#include "model_container/network/titanet_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "model_container/container/container_reader.h"
#include "support/model_file_builder.h"
#include "support/titanet_model_files.h"

namespace nuv {
namespace {

// Trees of single-value tensors: decoding does not look at the layer sizes.
Expected<DecodedModel, ContainerError> decode(testing::AlignedBytes& file) {
  return deserialize_model_container(file.data(), file.size());
}

TEST(TitaNetTree, SlotsDecodeInFileOrderAndAbsentOnesStayAbsent) {
  testing::AlignedBytes file(testing::read_file(testing::titanet_model_path("--small-tensors --omit block2")));
  const auto model = decode(file);
  ASSERT_TRUE(model.has_value());
  const TitaNetTree* tree = model->network.tree_if<TitaNetTree>();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(model->network.kind(), ModelNetworkKind::TitaNet);
  EXPECT_EQ(tree->mel_filterbank.element_count(), 1u);
  // Omitting block 2 leaves its slot empty without shifting the rest, so slots 3 and 4 still
  // decode in file order.
  EXPECT_FALSE(tree->blocks[2].has_value());
  for (const std::size_t i : {0u, 1u, 3u, 4u}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(tree->blocks[i].has_value());
    const JasperBlockParams& block = *tree->blocks[i];
    const bool repeated = i == 1 || i == 3;  // repeat 3; the others repeat once
    EXPECT_TRUE(block.conv_blocks[0].has_value());
    EXPECT_EQ(block.conv_blocks[1].has_value(), repeated);
    EXPECT_EQ(block.conv_blocks[2].has_value(), repeated);
    EXPECT_EQ(block.residual.has_value(), repeated);
  }
  EXPECT_TRUE(tree->projection.bias.has_value());
}

TEST(TitaNetTree, BadTagsNameTheOptionalTypeOfTheirSlot) {
  const std::pair<std::string, std::string> cases[] = {
      {"block3=2", "Option<JasperBlockParams>"},
      {"block1.conv1=2", "Option<JasperConvBlockParams>"},
      {"block1.residual=2", "Option<JasperResidualParams>"},
  };
  for (const auto& [tag, type_name] : cases) {
    SCOPED_TRACE(tag);
    testing::AlignedBytes file(testing::read_file(testing::titanet_model_path("--small-tensors --tag " + tag)));
    const auto model = decode(file);
    ASSERT_FALSE(model.has_value());
    // The read must fail with the Decode kind; get_if gives null for any other container error.
    const auto* failure = std::get_if<ContainerError::Decode>(&model.error().kind);
    ASSERT_NE(failure, nullptr);
    // A tag of 2 fails as UnexpectedVariant naming its slot's Option type, with range 0 to 1 and 2
    // read; e.g. block1.conv1=2 names Option<JasperConvBlockParams>.
    EXPECT_EQ(failure->error, (DecodeError{DecodeError::UnexpectedVariant{type_name, 0, 1, 2}}));
  }
}

}  // namespace
}  // namespace nuv
