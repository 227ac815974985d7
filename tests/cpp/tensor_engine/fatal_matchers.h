#pragma once

#include <gmock/gmock.h>

#include <string>

#include "tensor_engine/fatal_error.h"

namespace nuv::testing {

// EXPECT_THAT([&] { ... }, FailsWith("exact message"));
inline auto FailsWith(const std::string& message) {
  return ::testing::ThrowsMessage<FatalError>(::testing::StrEq(message));
}

// EXPECT_THAT([&] { ... }, FailsWithSubstr("part of the message"));
inline auto FailsWithSubstr(const std::string& part) {
  return ::testing::ThrowsMessage<FatalError>(::testing::HasSubstr(part));
}

// Any fatal error (index and range errors have no fixed message of their own).
inline auto Fails() { return ::testing::Throws<FatalError>(); }

}  // namespace nuv::testing
