#pragma once

// Library entries the client library calls that the library interface does not
// declare yet. They are declared weak so the client links and runs before the
// entries exist: a missing entry is a null function and its call is skipped.
// When an entry arrives in include/nuv.h, delete its line here: a weak reference
// does not pull an archive member into a static link.

#include <cstdint>

extern "C" {
__attribute__((weak)) void nuv_set_sdk_wrapper_id(uint32_t id);
}
