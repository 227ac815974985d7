#pragma once

#include "client/vad.h"
#include "python/binding/heap_type.h"

namespace nuv::python {

using VadObject = Boxed<client::Vad>;

// The class Vad, made on first use.
PyTypeObject* vad_type();

}  // namespace nuv::python
