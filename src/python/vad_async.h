#pragma once

#include "client/vad_async.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using VadAsyncObject = Boxed<client::VadAsync>;

// The class VadAsync, made on first use.
PyTypeObject* vad_async_type();

}  // namespace nuv::python
