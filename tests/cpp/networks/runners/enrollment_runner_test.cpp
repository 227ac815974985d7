#include "networks/runners/enrollment_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "networks/decoded_models.h"
#include "networks/runners/runner_factory.h"
#include "processing/interface/model_file.h"
#include "support/allocation_counter.h"
#include "support/sanitizers.h"
#include "support/titanet_model_files.h"
#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using testing::FailsWith;

#if defined(NUV_TEST_ADDRESS_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A model file written by the fixture tool with `options`, mapped and decoded (a
// mapping, not a copy: the working models are 84 MB).
struct TitaNetFile {
  std::string path;
  SharedMappedModel mapped;
  const DecodedModel& model() const { return mapped->model; }
};

std::unique_ptr<TitaNetFile> load(const std::string& options) {
  const std::string path = testing::titanet_model_path(options);
  auto mapped = load_model_file(path.c_str());
  if (!mapped) throw std::runtime_error("the TitaNet model does not load: " + options);
  return std::make_unique<TitaNetFile>(TitaNetFile{path, std::move(*mapped)});
}

EnrollmentRunner& as_enrollment(CreatedRunner& created) { return dynamic_cast<EnrollmentRunner&>(*created.runner); }

// `frames` whole frames of F complex values, interleaved (real, imaginary).
std::vector<float> spectra(std::size_t frames, std::size_t bins, unsigned seed) {
  return testing::uniform_values(2 * frames * bins, -2.0f, 2.0f, seed);
}

std::vector<float> values(const Tensor& t) { return testing::contents(t); }

// Runs the runner on each input and the PyTorch reference on its whole frames, and
// checks the embedding: [1, 192] of its own memory, unit norm, within 1e-4 of the
// reference relative to its norm, and nothing left in the arenas.
void expect_reference_embeddings(const TitaNetFile& loaded, EnrollmentRunner& runner,
                                 const std::vector<std::vector<float>>& inputs) {
  const std::size_t bins = runner.bins();
  std::map<std::string, testing::TorchArray> arrays;
  std::string snippet = "sys.path.insert(0, '" NUV_SOURCE_DIR
                        "')\n"
                        "from tools.reference.titanet_reference import run_reference\n";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::size_t frames = inputs[i].size() / (2 * bins);
    std::vector<float> whole(inputs[i].begin(), inputs[i].begin() + static_cast<std::ptrdiff_t>(2 * bins * frames));
    const std::string id = std::to_string(i);
    arrays["s" + id] = {{static_cast<std::int64_t>(frames), static_cast<std::int64_t>(bins), 2}, std::move(whole)};
    snippet += "e" + id + " = run_reference('" + loaded.path + "', s" + id + ".numpy())\n";
    names.push_back("e" + id);
  }
  const auto reference = testing::run_torch(arrays, snippet, names);
  auto& arenas = const_cast<Arenas&>(runner.storage().arenas());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("input " + std::to_string(i));
    const Tensor embedding = runner.process_enrollment(inputs[i]);
    EXPECT_EQ(embedding.storage_kind(), TensorStorageKind::Owned);
    EXPECT_THAT(embedding.shape(), ::testing::ElementsAre(1u, 192u));
    EXPECT_EQ(arenas.stack().used(), 0u);
    EXPECT_EQ(arenas.heap().used(), 0u);
    const std::vector<float>& want = reference.at(names[i]).values;
    ASSERT_EQ(want.size(), 192u);
    double norm = 0.0, error = 0.0, want_norm = 0.0;
    for (std::size_t k = 0; k < 192; ++k) {
      const double got = embedding.data()[k];
      ASSERT_TRUE(std::isfinite(got)) << k;
      norm += got * got;
      error += (got - want[k]) * (got - want[k]);
      want_norm += static_cast<double>(want[k]) * want[k];
    }
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-6);
    EXPECT_LE(std::sqrt(error / want_norm), 1e-4);
  }
}

// The network at the size of a real enrollment: 16 kHz, FFT 512 (257 bins), 300 frames
// (3 s at a 10 ms hop). Costly under the address sanitizer, where the small variant
// below covers the same code.
TEST(EnrollmentRunner, FullSizeEmbeddingMatchesTheReferenceAndIgnoresAPartialFrame) {
  if (kSanitized) GTEST_SKIP() << "run in the optimised build only";
  NUV_REQUIRE_TORCH();
  const auto loaded = load("--frames 300");
  auto created = create_runner(loaded->model());
  ASSERT_TRUE(created);
  EXPECT_EQ(created->kind, RunnerKind::Enrollment);
  EnrollmentRunner& runner = as_enrollment(*created);
  EXPECT_EQ(runner.bins(), 257u);
  EXPECT_EQ(runner.input_frames(), 300u);
  EXPECT_EQ(runner.storage().input().size(), 2u * 257u * 300u);

  const std::vector<float> whole = spectra(300, 257, 1);
  expect_reference_embeddings(*loaded, runner, {whole});
  // 300 whole frames and 100 values of a 301st: the partial frame is ignored, and no
  // state carries over between calls.
  std::vector<float> partial = whole;
  const std::vector<float> tail = testing::uniform_values(200, 5.0f, 9.0f, 2);
  partial.insert(partial.end(), tail.begin(), tail.end());
  const Tensor a = runner.process_enrollment(whole);
  const Tensor b = runner.process_enrollment(partial);
  EXPECT_EQ(values(a), values(b));
}

// The same network on few frames of a small transform (17 bins, at most 4 frames):
// a single frame (its normalised features are all 0), three frames and a partial one,
// and the longest enrollment the runner takes plus F − 1 values.
TEST(EnrollmentRunner, ShortEnrollmentsMatchTheReference) {
  NUV_REQUIRE_TORCH();
  const auto loaded = load("--fft 32 --frames 4");
  auto created = create_runner(loaded->model());
  ASSERT_TRUE(created);
  EnrollmentRunner& runner = as_enrollment(*created);
  ASSERT_EQ(runner.bins(), 17u);
  std::vector<float> three_and_part = spectra(3, 17, 4);
  three_and_part.resize(three_and_part.size() + 10, 3.0f);
  std::vector<float> longest = spectra(4, 17, 5);
  longest.resize(longest.size() + 2 * 16, -1.0f);
  expect_reference_embeddings(*loaded, runner, {spectra(1, 17, 3), three_and_part, longest});
  runner.reset();  // keeps nothing: a no-op
  // Only the returned embedding comes from the general heap.
  const testing::AllocationScope allocations;
  const Tensor embedding = runner.process_enrollment(longest);
  EXPECT_LE(allocations.allocations(), 1u);
}

TEST(EnrollmentRunner, CallsOutsideTheInputFailWithTheirMessages) {
  const auto loaded = load("--fft 32 --frames 4");
  auto created = create_runner(loaded->model());
  ASSERT_TRUE(created);
  ModelRunner& runner = *created->runner;
  EXPECT_THAT([&] { (void)runner.process_enrollment(spectra(5, 17, 1)); },
              FailsWith("slice out of range: 5 frames exceed the 4 frames of the enrollment input"));
  EXPECT_THAT([&] { (void)runner.process_enrollment(std::vector<float>(2 * 16, 1.0f)); },
              FailsWith("enrollment needs at least one whole frame of 17 bins"));

  // Records the factory never pairs: no bins, another network.
  const DecodedModel model = testing::passthrough_model(testing::metadata_of_kind(ModelMetadataKind::Enrollment, 32));
  for (const std::size_t bins : {std::size_t{0}, std::size_t{17}}) {
    auto storage = ModelStorage::create({}, 2 * 17 * 2, NoNetwork{});
    ASSERT_TRUE(storage);
    EnrollmentRunner direct(model, std::move(*storage), bins, 2, {0, 0});
    EXPECT_THAT([&] { (void)direct.process_enrollment(spectra(2, 17, 1)); },
                FailsWith(bins == 0 ? "attempt to divide by zero"
                                    : "internal error: entered unreachable code: EnrollmentRunner was created "
                                      "with a TitaNet model"));
  }
}

// Missing records fail when the network is built; shapes or arenas that do not fit the
// network fail in the trial embedding at creation, never at the first call.
TEST(EnrollmentRunner, ModelsThatCannotRunAreRefusedAtCreation) {
  struct Case {
    std::string options;
    std::string message;  // empty: any message
  };
  const std::vector<Case> cases = {
      {"--small-tensors --omit block2", "Params should exist"},
      {"--small-tensors --omit block1.conv1", "Params should exist"},
      {"--small-tensors --omit block3.residual", "JasperBlock residual params should exist"},
      {"--small-tensors --frames 0", "the enrollment input holds no frame"},
      {"--small-tensors", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto loaded = load(c.options);
    const auto created = create_runner(loaded->model());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().reason, RunnerCreationFailure::Reason::NetworkInvalid);
    if (!c.message.empty()) {
      EXPECT_EQ(created.error().network_error, c.message);
    }
  }
  // A heap too small for the longest enrollment.
  const auto loaded = load("--fft 32 --frames 4 --heap 4096");
  const auto created = create_runner(loaded->model());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().reason, RunnerCreationFailure::Reason::NetworkInvalid);
  EXPECT_THAT(created.error().network_error, ::testing::HasSubstr("Failed to allocate"));
}

TEST(EnrollmentRunner, NormalisationLeavesZeroAndNonFiniteNormsAlone) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> zero(4, 0.0f);
  std::vector<float> infinite = {1.0f, inf, 2.0f};
  std::vector<float> plain = {3.0f, 4.0f};
  normalise_embedding(zero);
  normalise_embedding(infinite);
  normalise_embedding(plain);
  EXPECT_EQ(zero, std::vector<float>(4, 0.0f));
  EXPECT_EQ(infinite, (std::vector<float>{1.0f, inf, 2.0f}));
  EXPECT_EQ(plain, (std::vector<float>{0.6f, 0.8f}));
}

}  // namespace
}  // namespace nuv
