#pragma once

#include <string>

namespace nuv::client::downloader {

// The artifact server's base address: an https URL ending in "/", fixed when the
// library is built (the CMake setting ARTIFACT_BASE_URL). The manifest is at the
// base address followed by "manifest.json", a model file at the base address
// followed by its manifest entry's `file`.
//
// A build with NUV_TEST_HOOKS (tests only) takes NUV_TEST_ARTIFACT_BASE_URL from
// the environment instead when it is set, so tests can serve on loopback.
std::string artifact_base_url();

}  // namespace nuv::client::downloader
