#pragma once

// The asynchronous detector: a Vad behind an asynchronous mutex, whose
// initialise, process and end-session calls run as jobs on the worker pool
// (async_engine.h). Copies share one detector.

#include <optional>

#include "client/async_engine.h"
#include "client/model.h"
#include "client/otel_settings.h"
#include "client/vad.h"

namespace nuv::client {

class VadAsync : public AsyncEngine<Vad> {
 public:
  // As Vad::create; touches neither the pool nor the mutex.
  static VadAsync create(const Model& model, const std::optional<OtelSettings>& otel = std::nullopt);

  // Takes over a detector, not yet shared.
  using AsyncEngine<Vad>::AsyncEngine;
};

}  // namespace nuv::client
