#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// get_sdk_version, get_compatible_model_version and set_sdk_id.
PyMethodDef* get_sdk_version_definition() noexcept;
PyMethodDef* get_compatible_model_version_definition() noexcept;
PyMethodDef* set_sdk_id_definition() noexcept;

#if defined(NUV_TEST_HOOKS)
// _raise_for_status(status): a hook of test builds only (NUV_TEST_HOOKS, never
// a released module) that raises what the client library makes of a library
// status, so every status, also those no entry returns today, is checked end
// to end.
PyMethodDef* raise_for_status_definition() noexcept;
#endif

}  // namespace nuv::python
