/*
 * Checks that Model::from_file loads a model file into an owned handle and answers id, optimal
 * sample rate and optimal block size from the model's own data. Files are built with the support
 * builder and written into a temporary directory owned by the fixture, and load_error turns a
 * failed load into its SdkErrorKind. Further tests pin down path handling, ownership across moves,
 * and a model's independence from its file once loaded.
 */
#include "client/model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/error.h"
#include "support/model_file_builder.h"

namespace nuv::client {
namespace {

using nuv::testing::assemble_container;
using nuv::testing::ByteWriter;
using nuv::testing::passthrough_section;
using nuv::testing::TemporaryDirectory;

class ClientModel : public ::testing::Test {
 protected:
  std::string write_model(const std::string& name, const std::vector<std::byte>& bytes) {
    const std::string path = directory_.file(name);
    nuv::testing::write_file(path, bytes);
    return path;
  }
  std::string default_model(const std::string& name = "default.nuvmodel") {
    return write_model(name, assemble_container(passthrough_section("default")));
  }
  // Returns Unknown, after recording a failure, if the file loads.
  static SdkErrorKind load_error(const std::string& path) {
    try {
      Model::from_file(path);
    } catch (const SdkError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "loaded " << path;
    return SdkErrorKind::Unknown;
  }

  TemporaryDirectory directory_;
};

TEST_F(ClientModel, LoadsAFileAndAnswersTheQueries) {
  const Model model = Model::from_file(default_model());
  ASSERT_NE(model.handle(), nullptr);
  EXPECT_EQ(model.id(), "default");
  EXPECT_EQ(model.optimal_sample_rate(), 48000u);
  // The expected block sizes are the rate over 100 rounded down: 22050 gives 220, and 0 gives 0.
  for (auto [rate, block] : {std::pair{16000u, 160u}, {44100u, 441u}, {48000u, 480u}, {22050u, 220u}, {0u, 0u}}) {
    EXPECT_EQ(model.optimal_block_size(rate), block) << rate;
  }
}

TEST_F(ClientModel, QueriesFollowTheModelsOwnStftConfig) {
  ByteWriter metadata;
  // This metadata gives the model an STFT configuration at 16000 Hz, so the queries answer from it
  // instead of from the default's 48000.
  metadata.varint(2).stft(16000, 512, 512, 160).varint(0).f32(0.5f).varint(0).varint(0).varint(0).varint(0);
  const Model model = Model::from_file(
      write_model("vad.nuvmodel", assemble_container(passthrough_section("vad-16k", metadata.bytes()))));
  EXPECT_EQ(model.id(), "vad-16k");
  EXPECT_EQ(model.optimal_sample_rate(), 16000u);
  EXPECT_EQ(model.optimal_block_size(44100), 441u);
  EXPECT_EQ(model.optimal_block_size(4294967295u), 42949672u);  // 64-bit product, rounded down
}

TEST_F(ClientModel, LoadingFailuresMapToTheirKinds) {
  EXPECT_EQ(load_error(directory_.file("missing.nuvmodel")), SdkErrorKind::FileSystem);
  // A directory path fails as a filesystem error, like a missing file.
  EXPECT_EQ(load_error(directory_.path()), SdkErrorKind::FileSystem);
  EXPECT_EQ(load_error(write_model("empty.nuvmodel", {})), SdkErrorKind::ModelInvalid);
  std::vector<std::byte> corrupt = assemble_container(passthrough_section("m"));
  // Flipping every bit of the last byte is enough for the load to refuse the file as invalid.
  corrupt.back() ^= std::byte{0xFF};
  EXPECT_EQ(load_error(write_model("corrupt.nuvmodel", corrupt)), SdkErrorKind::ModelInvalid);
  EXPECT_EQ(load_error(write_model("v6.nuvmodel", assemble_container(passthrough_section("m"), {}, 6))),
            SdkErrorKind::ModelVersionUnsupported);
}

TEST_F(ClientModel, PathBytesThatAreNotUtf8AreReplacedNotRefused) {
  // The library would refuse the raw bytes (FilePathInvalid); the client names
  // the file with U+FFFD in their place, so that file is the one loaded.
  const std::string replaced =
      write_model("model-\xEF\xBF\xBD.nuvmodel", assemble_container(passthrough_section("replaced")));
  // The raw 0xFF name holds the default model, so getting "replaced" from it shows the name was
  // rewritten before opening.
  const std::string raw = directory_.file("model-\xFF.nuvmodel");
  default_model("model-\xFF.nuvmodel");
  EXPECT_EQ(Model::from_file(raw).id(), "replaced");
  EXPECT_EQ(Model::from_file(replaced).id(), "replaced");
}

TEST_F(ClientModel, PathWithANulByteIsRefusedBeforeTheLibrarySeesIt) {
  // A valid model sits under the prefix before the NUL: a path cut there would load it.
  const std::string prefix = default_model("m");
  // The length 10 keeps the NUL inside the string; a plain literal would stop at it.
  EXPECT_EQ(load_error(prefix + std::string("\0.nuvmodel", 10)), SdkErrorKind::FilePathInvalid);
}

TEST_F(ClientModel, OwnsItsHandleThroughMoves) {
  Model first = Model::from_file(default_model());
  NuvModel* handle = first.handle();
  Model second = std::move(first);
  EXPECT_EQ(second.handle(), handle);
  EXPECT_EQ(first.handle(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from state is defined
  Model third = Model::from_file(default_model("other.nuvmodel"));
  third = std::move(second);  // releases third's own handle; sanitizers see a leak or double release
  EXPECT_EQ(third.handle(), handle);
  EXPECT_EQ(third.id(), "default");
}

TEST_F(ClientModel, AModelOutlivesItsFile) {
  const std::string path = default_model();
  const Model model = Model::from_file(path);
  // Removing the file succeeds and the model still answers, so nothing is read from the file after
  // from_file.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(model.id(), "default");
  EXPECT_EQ(model.optimal_block_size(16000), 160u);
}

}  // namespace
}  // namespace nuv::client
