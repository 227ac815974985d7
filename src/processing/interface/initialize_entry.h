#pragma once

// The frame of every initialise entry (processor, detector, collector): a block
// size whose buffers cannot be had is a configuration the library cannot serve,
// status 4, like one it refuses outright. Any failure leaves the instance not
// initialised.

#include <new>
#include <stdexcept>

#include "nuv.h"

namespace nuv {

template <class Body>
NuvErrorCode initialize_entry(bool& initialized, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    initialized = false;
    return NUV_ERROR_AUDIO_CONFIG_UNSUPPORTED;
  } catch (const std::length_error&) {
    initialized = false;
    return NUV_ERROR_AUDIO_CONFIG_UNSUPPORTED;
  } catch (...) {
    initialized = false;
    return NUV_ERROR_INTERNAL;
  }
}

}  // namespace nuv
