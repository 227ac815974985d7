#pragma once

#include <cstdint>

#include "python/binding/py_ref.h"

namespace nuv::python {

// Member values, the numbers of the library interface (VoiceGain never reaches it).
enum class ProcessorParameterId : uint8_t { Bypass = 0, EnhancementLevel = 1, VoiceGain = 2 };
enum class VadParameterId : uint8_t { SpeechHoldDuration = 0, Sensitivity = 1, MinimumSpeechDuration = 2 };

PyTypeObject* processor_parameter_type();
PyTypeObject* vad_parameter_type();

// The member of a `parameter` argument; TypeError naming `name` otherwise.
ProcessorParameterId read_processor_parameter(PyObject* value, const char* name);
VadParameterId read_vad_parameter(PyObject* value, const char* name);

}  // namespace nuv::python
