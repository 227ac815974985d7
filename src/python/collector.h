#pragma once

#include "client/collector.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using CollectorObject = Boxed<client::Collector>;

// The class Collector, made on first use.
PyTypeObject* collector_type();

}  // namespace nuv::python
