#pragma once

#include "client/audio_config.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using ProcessorConfigObject = Boxed<client::AudioConfig>;

PyTypeObject* processor_config_type();

// The fields of a `config` argument (a ProcessorConfig), read under a shared
// borrow; TypeError naming `name` for any other object.
client::AudioConfig read_processor_config(PyObject* value, const char* name);

// A new ProcessorConfig object (ProcessorConfig.optimal builds its result so).
PyRef new_processor_config(const client::AudioConfig& config);

}  // namespace nuv::python
