/* Loads a .nuvmodel file and prints what the library reports about it:
 * its identifier, native sample rate and optimal block sizes.
 *
 *     model_info MODEL_FILE
 */
#include <stdio.h>

#include "nuv.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MODEL_FILE\n", argv[0]);
    return 2;
  }
  NuvModel* model = NULL;
  NuvErrorCode status = nuv_model_create_from_file(&model, argv[1]);
  if (status != NUV_OK) {
    fprintf(stderr, "%s: cannot load the model (status %u)\n", argv[1], (unsigned)status);
    return 1;
  }
  uint32_t native_rate = 0;
  nuv_model_get_optimal_sample_rate(model, &native_rate);
  printf("nuv_sdk %s (model format %u)\n", nuv_get_sdk_version(), (unsigned)nuv_get_compatible_model_version());
  printf("model id:          %s\n", nuv_model_get_id(model));
  printf("native rate:       %u Hz\n", (unsigned)native_rate);
  const uint32_t rates[] = {16000, 44100, 48000};
  for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
    size_t block = 0;
    nuv_model_get_optimal_block_size(model, rates[i], &block);
    printf("optimal block:     %zu samples at %u Hz\n", block, (unsigned)rates[i]);
  }
  nuv_model_destroy(model);
  return 0;
}
