/* nuv: real-time speech processing, C library interface.
 *
 * Every fallible entry returns a NuvErrorCode (0 on success) and writes its
 * results through out-pointers. A null handle, input pointer or out-pointer
 * yields NUV_ERROR_NULL_POINTER before anything is touched, and out-pointers
 * are written only on success. No entry lets a C++ exception escape; an
 * internal failure the entry has no status for (memory exhausted, say)
 * becomes NUV_ERROR_INTERNAL.
 *
 * Release order: handles may be destroyed in any order; shared state is
 * reference-counted.
 */
#ifndef NUV_H
#define NUV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NUV_BUILDING_LIBRARY)
#define NUV_API __attribute__((visibility("default")))
#else
#define NUV_API
#endif

typedef uint32_t NuvErrorCode;

#define NUV_OK 0u
#define NUV_ERROR_NULL_POINTER 1u
#define NUV_ERROR_PARAMETER_OUT_OF_RANGE 2u
#define NUV_ERROR_NOT_INITIALIZED 3u
#define NUV_ERROR_AUDIO_CONFIG_UNSUPPORTED 4u
#define NUV_ERROR_AUDIO_CONFIG_MISMATCH 5u
#define NUV_ERROR_INTERNAL 7u
#define NUV_ERROR_MODEL_INVALID 100u
#define NUV_ERROR_MODEL_VERSION_UNSUPPORTED 101u
#define NUV_ERROR_FILE_PATH_INVALID 102u
#define NUV_ERROR_FILE_SYSTEM 103u
#define NUV_ERROR_MODEL_DATA_UNALIGNED 104u
#define NUV_ERROR_MODEL_TYPE_UNSUPPORTED 105u

/* ---- Handles ------------------------------------------------------------
 *
 * NuvModel: a loaded .nuvmodel file (read-only shared mapping of the file plus
 * the model decoded over it). Made by nuv_model_create_from_file, released by
 * nuv_model_destroy. A model handle is immutable: any number of threads may
 * query it at once. Everything made from a model later (processors, detectors,
 * analyzers) holds its own share of the loaded model, so the model handle may
 * be destroyed first; the file stays mapped until the last holder is gone.
 */
typedef struct NuvModel NuvModel;

/* ---- Version queries (no allocation, never block, any thread) ----------- */

/* The library's version text, "0.23.0": static, never freed, the same pointer on every call. */
NUV_API const char* nuv_get_sdk_version(void);

/* The .nuvmodel container format version that nuv_model_create_from_file accepts (7). */
NUV_API uint32_t nuv_get_compatible_model_version(void);

/* ---- Model entries ------------------------------------------------------ */

/* Opens the .nuvmodel file at `path` (NUL-terminated, UTF-8), maps it read-only
 * and shared, checks and decodes it, and writes a new handle to *out.
 * Allocates and blocks on the file system: never call it on an audio thread.
 * Thread-safe. The file must not be modified while the model is loaded;
 * moving or unlinking it has no effect.
 * Returns 0; 1 when `out` or `path` is null; 102 when the path is not valid
 * UTF-8 (the file system is not touched); 103 when the file cannot be opened,
 * measured or mapped, or is not a regular file (FIFOs and devices are refused
 * without waiting); 101 when the container's format version is not
 * nuv_get_compatible_model_version(); 104 when the model data is not 64-byte
 * aligned; 100 for any other invalid container or an identifier containing a
 * NUL byte; 7 for an internal failure. On failure *out is not written and
 * nothing is left behind. */
NUV_API NuvErrorCode nuv_model_create_from_file(NuvModel** out, const char* path);

/* Releases the handle: its identifier text and its share of the loaded model
 * (unmapping the file when it was the last share). Null does nothing. Must not
 * race with other calls on the same handle. Does not block. */
NUV_API void nuv_model_destroy(NuvModel* model);

/* The model's identifier as NUL-terminated UTF-8, owned by the handle and valid
 * until nuv_model_destroy; null for a null handle. No allocation. */
NUV_API const char* nuv_model_get_id(const NuvModel* model);

/* Writes the model's native sample rate in Hz to *out. Returns 0, or 1 when
 * `model` or `out` is null. No allocation, any thread. */
NUV_API NuvErrorCode nuv_model_get_optimal_sample_rate(const NuvModel* model, uint32_t* out);

/* Writes the number of samples of one model hop at `sample_rate` to *out:
 * sample_rate * hop / native rate, rounded down (160, 441 and 480 at 16000,
 * 44100 and 48000 Hz for a 48000 Hz model with a 480-sample hop). The rate is
 * not range-checked here. Returns 0, or 1 when `model` or `out` is null. No
 * allocation, any thread. */
NUV_API NuvErrorCode nuv_model_get_optimal_block_size(const NuvModel* model, uint32_t sample_rate, size_t* out);

#ifdef __cplusplus
}
#endif

#endif /* NUV_H */
