#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// get_sdk_version, get_compatible_model_version and set_sdk_id.
PyMethodDef* get_sdk_version_definition() noexcept;
PyMethodDef* get_compatible_model_version_definition() noexcept;
PyMethodDef* set_sdk_id_definition() noexcept;

// _raise_for_status(status): a private hook that raises what the client library
// makes of a library status, so the error path can be checked end to end
// before every entry that returns each status exists. Not in __all__.
PyMethodDef* raise_for_status_definition() noexcept;

}  // namespace nuv::python
