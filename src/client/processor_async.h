#pragma once

// The asynchronous processor: a Processor behind an asynchronous mutex, whose
// initialise, process and end-session calls run as jobs on the worker pool
// (async_engine.h). Copies share one processor.

#include "client/async_engine.h"
#include "client/processor.h"

namespace nuv::client {

using ProcessorAsync = AsyncEngine<Processor>;

}  // namespace nuv::client
