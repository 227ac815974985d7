#pragma once

#include "python/binding/python.h"

namespace nuv::python {

// The module function analyzer_pair(model).
PyMethodDef* analyzer_pair_definition() noexcept;

}  // namespace nuv::python
