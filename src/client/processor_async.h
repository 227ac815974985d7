#pragma once

// The asynchronous processor: a Processor behind an asynchronous mutex, whose
// initialise, process and end-session calls run as jobs on the worker pool
// (async_engine.h). Copies share one processor.

#include <optional>

#include "client/async_engine.h"
#include "client/model.h"
#include "client/otel_settings.h"
#include "client/processor.h"

namespace nuv::client {

class ProcessorAsync : public AsyncEngine<Processor> {
 public:
  // As Processor::create; touches neither the pool nor the mutex.
  static ProcessorAsync create(const Model& model, const std::optional<OtelSettings>& otel = std::nullopt);

  // Takes over a processor, not yet shared.
  using AsyncEngine<Processor>::AsyncEngine;
};

}  // namespace nuv::client
