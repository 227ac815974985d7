// Runs one processor with metrics on through the library interface, for the Python tests
// of export over HTTPS: this test build trusts the extra roots named by
// NUV_TEST_EXTRA_ROOTS, which the wheel never does.
//
//   nuv_telemetry_session MODEL SESSION_ID BLOCKS [wait]
//
// Processes BLOCKS blocks of 480 samples at 48000 Hz (every 97th sample at full scale),
// with "wait" reads a line from standard input, then ends the session (the last one: it returns once the final export
// is done) and prints the number of clipped input samples.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nuv.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string_view(argv[4]) == "wait")) {
    std::fprintf(stderr, "usage: %s MODEL SESSION_ID BLOCKS [wait]\n", argv[0]);
    return 2;
  }
  NuvModel* model = nullptr;
  if (nuv_model_create_from_file(&model, argv[1]) != NUV_OK) return 1;
  const NuvOtelConfig otel{1, argv[2], 0};
  NuvProcessor* processor = nullptr;
  if (nuv_processor_create(&processor, model, &otel) != NUV_OK) return 1;
  if (nuv_processor_initialize(processor, 48000, 480, false) != NUV_OK) return 1;
  std::vector<float> block(480);
  unsigned clipped = 0;
  const int blocks = std::atoi(argv[3]);
  for (int b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const std::size_t n = b * block.size() + i;
      block[i] = n % 97 == 0 ? 1.0f : 0.01f * static_cast<float>(n % 7);
      clipped += n % 97 == 0;
    }
    if (nuv_processor_process(processor, block.data(), block.size()) != NUV_OK) return 1;
  }
  if (argc == 5) {
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  }
  nuv_processor_terminate_session(processor);
  nuv_processor_destroy(processor);
  nuv_model_destroy(model);
  std::printf("%u\n", clipped);
  return 0;
}
