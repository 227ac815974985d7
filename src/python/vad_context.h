#pragma once

#include "client/vad_context.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using VadContextObject = Boxed<client::VadContext>;

// The class VadContext, made on first use.
PyTypeObject* vad_context_type();

// Wraps `context` in a new VadContext object; when the object cannot be made,
// the context is released and the error raised.
PyRef new_vad_context(client::VadContext&& context);

}  // namespace nuv::python
