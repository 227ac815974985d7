/* nuv: real-time speech processing, C library interface.
 *
 * Every fallible entry returns a NuvErrorCode (0 on success) and writes its
 * results through out-pointers. A null handle, input pointer or out-pointer
 * yields NUV_ERROR_NULL_POINTER before anything is touched. No entry lets a
 * C++ exception escape.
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

/* The library's version text, "0.23.0": static, never freed, the same pointer on every call. */
NUV_API const char* nuv_get_sdk_version(void);

/* The .nuvmodel container format version that nuv_model_create_from_file accepts (7). */
NUV_API uint32_t nuv_get_compatible_model_version(void);

#ifdef __cplusplus
}
#endif

#endif /* NUV_H */
