#pragma once

#include "client/processor_async.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using ProcessorAsyncObject = Boxed<client::ProcessorAsync>;

// The class ProcessorAsync, made on first use.
PyTypeObject* processor_async_type();

}  // namespace nuv::python
