/*
 * Tests the C entry points for models: opening a container file, reading its id, its optimal
 * sample rate and block size, null arguments and the status each failure maps to. The fixture
 * writes model files into a temporary directory and keeps one handle in model_, which TearDown
 * destroys even when it is null, so a test may end with it open or never opened. The optimal block
 * size is the asked rate scaled by the hop over the model's native rate, rounded down.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "nuv.h"
#include "support/model_file_builder.h"

namespace {

using nuv::testing::ByteWriter;
using nuv::testing::TemporaryDirectory;

class ModelEntries : public ::testing::Test {
 protected:
  std::string write_model(const std::string& name, const std::vector<std::byte>& bytes) {
    const std::string path = directory_.file(name);
    nuv::testing::write_file(path, bytes);
    return path;
  }
  std::string default_model() {
    return write_model("default.nuvmodel",
                       nuv::testing::assemble_container(nuv::testing::passthrough_section("default")));
  }
  // On failure the tests expect model_ to stay as it was, nullptr here.
  NuvErrorCode open(const std::string& path) { return nuv_model_create_from_file(&model_, path.c_str()); }
  void TearDown() override { nuv_model_destroy(model_); }

  TemporaryDirectory directory_;
  NuvModel* model_ = nullptr;
};

TEST_F(ModelEntries, OpensAValidModelAndAnswersItsQueries) {
  ASSERT_EQ(open(default_model()), NUV_OK);
  ASSERT_NE(model_, nullptr);
  EXPECT_STREQ(nuv_model_get_id(model_), "default");
  uint32_t rate = 0;
  ASSERT_EQ(nuv_model_get_optimal_sample_rate(model_, &rate), NUV_OK);
  EXPECT_EQ(rate, 48000u);
  // The default model's native rate is 48000 with a block of 480, so each rate's block is its 10
  // ms, e.g. 44100 gives 441.
  for (auto [sample_rate, block] : {std::pair{16000u, 160u}, {44100u, 441u}, {48000u, 480u}, {8000u, 80u}}) {
    size_t size = 0;
    ASSERT_EQ(nuv_model_get_optimal_block_size(model_, sample_rate, &size), NUV_OK);
    EXPECT_EQ(size, block) << sample_rate;
  }
}

TEST_F(ModelEntries, BlockSizeRoundsDownAndRateComesFromTheStftConfig) {
  ByteWriter metadata;
  // The STFT config carries rate 16000 and hop 160, the values the block-size arithmetic below
  // works from.
  metadata.varint(2).stft(16000, 512, 512, 160).varint(0).f32(0.5f).varint(0).varint(0).varint(0).varint(0);
  ASSERT_EQ(open(write_model("vad.nuvmodel", nuv::testing::assemble_container(
                                                 nuv::testing::passthrough_section("vad", metadata.bytes())))),
            NUV_OK);
  uint32_t rate = 0;
  ASSERT_EQ(nuv_model_get_optimal_sample_rate(model_, &rate), NUV_OK);
  EXPECT_EQ(rate, 16000u);
  size_t size = 0;
  ASSERT_EQ(nuv_model_get_optimal_block_size(model_, 44100, &size), NUV_OK);
  EXPECT_EQ(size, 441u);  // 44100 * 160 / 16000
  ASSERT_EQ(nuv_model_get_optimal_block_size(model_, 22051, &size), NUV_OK);
  EXPECT_EQ(size, 220u);  // 220.51 rounded down
}

TEST_F(ModelEntries, NullArgumentsGiveStatus1AndNullHandlesAreHarmless) {
  const std::string path = default_model();
  EXPECT_EQ(nuv_model_create_from_file(nullptr, path.c_str()), NUV_ERROR_NULL_POINTER);
  EXPECT_EQ(nuv_model_create_from_file(&model_, nullptr), NUV_ERROR_NULL_POINTER);
  EXPECT_EQ(model_, nullptr);
  EXPECT_EQ(nuv_model_get_id(nullptr), nullptr);
  // Destroying a null handle must do nothing, which is what lets TearDown run unconditionally.
  nuv_model_destroy(nullptr);
  uint32_t rate = 0;
  size_t size = 0;
  EXPECT_EQ(nuv_model_get_optimal_sample_rate(nullptr, &rate), NUV_ERROR_NULL_POINTER);
  EXPECT_EQ(nuv_model_get_optimal_block_size(nullptr, 48000, &size), NUV_ERROR_NULL_POINTER);
  ASSERT_EQ(open(path), NUV_OK);
  EXPECT_EQ(nuv_model_get_optimal_sample_rate(model_, nullptr), NUV_ERROR_NULL_POINTER);
  EXPECT_EQ(nuv_model_get_optimal_block_size(model_, 48000, nullptr), NUV_ERROR_NULL_POINTER);
}

TEST_F(ModelEntries, FailuresMapToTheirStatusAndLeaveOutUntouched) {
  const std::string fifo = directory_.file("fifo");
  // A FIFO with no writer, a directory and /dev/null are not regular files, and each is expected
  // to fail as a file-system error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The explicit length keeps the embedded NUL, which constructing from the literal alone would
  // cut off after "a".
  std::vector<std::byte> nul_id = nuv::testing::passthrough_section(std::string_view("a\0b", 3));
  const struct {
    const char* name;
    std::string path;
    NuvErrorCode status;
  } cases[] = {
      {"missing file", directory_.file("missing.nuvmodel"), NUV_ERROR_FILE_SYSTEM},
      {"directory", directory_.path(), NUV_ERROR_FILE_SYSTEM},
      {"fifo without writer", fifo, NUV_ERROR_FILE_SYSTEM},
      {"character device", "/dev/null", NUV_ERROR_FILE_SYSTEM},
      {"empty file", write_model("empty.nuvmodel", {}), NUV_ERROR_MODEL_INVALID},
      {"version 6",
       write_model("v6.nuvmodel", nuv::testing::assemble_container(nuv::testing::passthrough_section("m"), {}, 6)),
       NUV_ERROR_MODEL_VERSION_UNSUPPORTED},
      {"identifier with NUL", write_model("nul.nuvmodel", nuv::testing::assemble_container(nul_id)),
       NUV_ERROR_MODEL_INVALID},
      {"path not UTF-8", directory_.file("bad\xff.nuvmodel"), NUV_ERROR_FILE_PATH_INVALID},
  };
  for (const auto& c : cases) {
    // The non-null sentinel shows whether a failing call writes to its out-parameter at all: any
    // write, even nullptr, would change it.
    NuvModel* sentinel = reinterpret_cast<NuvModel*>(0x1);
    EXPECT_EQ(nuv_model_create_from_file(&sentinel, c.path.c_str()), c.status) << c.name;
    EXPECT_EQ(sentinel, reinterpret_cast<NuvModel*>(0x1)) << c.name;
  }
}

// The file does exist, so getting FILE_PATH_INVALID rather than NUV_OK shows the path is checked
// before any attempt to open it.
TEST_F(ModelEntries, NonUtf8PathIsRefusedBeforeTheFileSystemIsTouched) {
  // A valid model does exist under the non-UTF-8 name.
  write_model("valid\xff.nuvmodel", nuv::testing::assemble_container(nuv::testing::passthrough_section("m")));
  EXPECT_EQ(open(directory_.file("valid\xff.nuvmodel")), NUV_ERROR_FILE_PATH_INVALID);
  EXPECT_EQ(model_, nullptr);
}

}  // namespace
