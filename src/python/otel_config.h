#pragma once

#include "client/otel_settings.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using OtelConfigObject = Boxed<client::OtelSettings>;

// The class OtelConfig, made on first use.
PyTypeObject* otel_config_type();

// The settings of an `otel_config` argument (an OtelConfig, or nullptr for
// none), copied under a shared borrow; TypeError naming `name` otherwise.
client::OtelSettings read_otel_config(PyObject* value, const char* name);

}  // namespace nuv::python
