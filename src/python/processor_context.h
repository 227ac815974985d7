#pragma once

#include "client/processor_context.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using ProcessorContextObject = Boxed<client::ProcessorContext>;

// The class ProcessorContext, made on first use.
PyTypeObject* processor_context_type();

// Wraps `context` in a new ProcessorContext object; when the object cannot be
// made, the context is released and the error raised.
PyRef new_processor_context(client::ProcessorContext&& context);

}  // namespace nuv::python
