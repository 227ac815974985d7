/*
 * Picks the artifact server's base address: the value fixed at build time, or in test-hook builds
 * an environment override.
 */
#include "client/downloader/artifact_server.h"

#include <cstdlib>

#ifndef NUV_ARTIFACT_BASE_URL
#error "NUV_ARTIFACT_BASE_URL is set by the build (the CMake setting ARTIFACT_BASE_URL)"
#endif

namespace nuv::client::downloader {

std::string artifact_base_url() {
#if defined(NUV_TEST_HOOKS)
  // An empty variable counts as unset and falls through to the built-in address.
  if (const char* url = std::getenv("NUV_TEST_ARTIFACT_BASE_URL"); url != nullptr && *url != '\0') return url;
#endif
  return NUV_ARTIFACT_BASE_URL;
}

}  // namespace nuv::client::downloader
