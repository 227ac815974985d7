#pragma once

// The asynchronous detector: a Vad behind an asynchronous mutex, whose
// initialise, process and end-session calls run as jobs on the worker pool
// (async_engine.h). Copies share one detector.

#include "client/async_engine.h"
#include "client/vad.h"

namespace nuv::client {

using VadAsync = AsyncEngine<Vad>;

}  // namespace nuv::client
