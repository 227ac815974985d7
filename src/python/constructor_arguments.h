#pragma once

// The arguments that Processor, Vad and their awaitable forms are constructed
// with: (model, config=None, otel_config=None), converted in that order.

#include <optional>

#include "client/audio_config.h"
#include "client/otel_settings.h"
#include "python/model.h"

namespace nuv::python {

struct ConstructorArguments {
  ModelObject* model;  // borrowed from the call's arguments
  std::optional<client::AudioConfig> config;
  std::optional<client::OtelSettings> otel;
};

// `function` names the constructor in argument errors, e.g. "Processor()".
ConstructorArguments read_constructor_arguments(const char* function, PyObject* args, PyObject* kwargs);

}  // namespace nuv::python
