#pragma once

// Compiles the functions between NUV_TARGET_REGION_BEGIN("avx2,fma") and
// NUV_TARGET_REGION_END for the given instruction sets, whatever the file's own flags.
// Open it after the standard headers: their inline functions stay as built for any
// processor, and only the kernel's own code, which runs after a processor check, uses the
// wider instructions. GCC takes a target pragma for the region; Clang ignores that pragma
// and takes the attribute on each function instead.
#define NUV_TARGET_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define NUV_TARGET_REGION_BEGIN(features) \
  NUV_TARGET_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define NUV_TARGET_REGION_END NUV_TARGET_PRAGMA(clang attribute pop)
#else
#define NUV_TARGET_REGION_BEGIN(features) NUV_TARGET_PRAGMA(GCC push_options) NUV_TARGET_PRAGMA(GCC target(features))
#define NUV_TARGET_REGION_END NUV_TARGET_PRAGMA(GCC pop_options)
#endif
