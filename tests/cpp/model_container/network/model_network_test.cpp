/*
 * Drives decode_model_network directly on small byte vectors. It checks three things: index 1
 * decodes to a passthrough from a single byte, an index past the range or an architecture without
 * a decoder fails with its error, and dropping a decoded network leaves an empty passthrough.
 */
#include "model_container/network/model_network.h"

#include <gtest/gtest.h>

#include <vector>

namespace nuv {
namespace {

Decoded<ModelNetwork> decode(std::vector<std::byte> input, std::size_t* consumed = nullptr) {
  SectionReader reader(input.data(), input.size());
  auto result = decode_model_network(reader);
  if (consumed != nullptr) *consumed = reader.consumed();
  return result;
}

TEST(ModelNetwork, PassthroughIsOneByte) {
  std::size_t consumed = 0;
  // The trailing 4 lies past the passthrough's field, so a consumed count of 1 shows that
  // Passthrough reads nothing after its index.
  const auto network = decode({std::byte{1}, std::byte{4}}, &consumed);
  ASSERT_TRUE(network.has_value());
  EXPECT_EQ(network->kind(), ModelNetworkKind::Passthrough);
  EXPECT_NE(network->tree_if<PassthroughNetwork>(), nullptr);
  EXPECT_EQ(consumed, 1u);
}

TEST(ModelNetwork, IndexOutOfRangeAndArchitecturesNotYetDecoded) {
  // Index 7 is above the top index of 6, so the error names ModelNetwork with the allowed range 0
  // to 6 and the 7 that was read.
  EXPECT_EQ(decode({std::byte{7}}).error(), (DecodeError{DecodeError::UnexpectedVariant{"ModelNetwork", 0, 6, 7}}));
  for (int index : {6}) {
    EXPECT_EQ(decode({static_cast<std::byte>(index)}).error(),
              (DecodeError{DecodeError::Other{kUnsupportedNetworkMessage}}))
        << index;
  }
}

TEST(ModelNetwork, DropLeavesAnEmptyPassthrough) {
  auto network = decode({std::byte{1}});
  ASSERT_TRUE(network.has_value());
  drop_model_network(std::move(*network));
  EXPECT_EQ(network->kind(), ModelNetworkKind::Passthrough);
}

}  // namespace
}  // namespace nuv
