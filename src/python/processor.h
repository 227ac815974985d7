#pragma once

#include "client/processor.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using ProcessorObject = Boxed<client::Processor>;

// The class Processor, made on first use.
PyTypeObject* processor_type();

}  // namespace nuv::python
