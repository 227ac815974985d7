/*
 * Describes the two parameter enums, ProcessorParameter and VadParameter, as static member lists,
 * docstrings and EnumClass records. Each class is built by make_enum_type on first use and cached.
 * read_processor_parameter and read_vad_parameter check that an argument is a member of the right
 * class and cast its byte to the matching id enum from the header.
 */
#include "python/parameters.h"

#include "python/parameter_enum.h"

namespace nuv::python {
namespace {

// Values must equal those of ProcessorParameterId, because read_processor_parameter casts the
// stored byte straight to that enum.
const EnumMember kProcessorMembers[] = {{"Bypass", 0}, {"EnhancementLevel", 1}, {"VoiceGain", 2}};

constexpr char kProcessorDoc[] =
    "Configurable parameters for audio enhancement.\n\n"
    "Members:\n"
    "    Bypass: switches processing to a latency-compensated pass-through.\n"
    "        Range 0.0 to 1.0; 0.0 (enhancement active) by default.\n"
    "    EnhancementLevel: how strongly the model enhances. For Wexel models how\n"
    "        aggressively noise (and, with Wexel Keenline, competing speech) is\n"
    "        suppressed; for Tarsel models the mixback. Range 0.0 to 1.0.\n"
    "    VoiceGain: deprecated; has no effect.\n\n"
    "Example:\n"
    "    context.set_parameter(ProcessorParameter.EnhancementLevel, 0.8)";

// The member count 3 must equal the length of kProcessorMembers; make_enum_type loops exactly
// member_count times.
const EnumClass kProcessorParameter = {"nuv_sdk.ProcessorParameter", kProcessorDoc, kProcessorMembers, 3};

// Values must equal those of VadParameterId, because read_vad_parameter casts the stored byte
// straight to that enum.
const EnumMember kVadMembers[] = {{"SpeechHoldDuration", 0}, {"Sensitivity", 1}, {"MinimumSpeechDuration", 2}};

constexpr char kVadDoc[] =
    "Configurable parameters for voice activity detection.\n\n"
    "Members:\n"
    "    SpeechHoldDuration: seconds that speech stays detected after the signal stops\n"
    "        containing speech. Speech is reported while at least 50% of the blocks of\n"
    "        the last 2 x SpeechHoldDuration seconds contained speech. Range 0.0 to the\n"
    "        duration of 300 model hops; takes effect in whole model hops.\n"
    "    Sensitivity: the probability threshold above which a block counts as speech.\n"
    "        Range 0.0 to 1.0.\n"
    "    MinimumSpeechDuration: seconds that speech must last before it is reported.\n"
    "        Range 0.0 to 1.0; takes effect in whole model hops.\n\n"
    "The defaults come from the model.";

// The count must equal the length of kVadMembers.
const EnumClass kVadParameter = {"nuv_sdk.VadParameter", kVadDoc, kVadMembers, 3};

}  // namespace

// If make_enum_type throws, the static stays null and the next call tries again; once it succeeds,
// every call returns the same type.
PyTypeObject* processor_parameter_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_enum_type(kProcessorParameter);
  return type;
}

PyTypeObject* vad_parameter_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_enum_type(kVadParameter);
  return type;
}

// For example, ProcessorParameter.EnhancementLevel carries byte 1 and becomes
// ProcessorParameterId::EnhancementLevel; a plain int 1 is not a member and fails read_enum.
ProcessorParameterId read_processor_parameter(PyObject* value, const char* name) {
  return static_cast<ProcessorParameterId>(read_enum(value, processor_parameter_type(), name));
}

VadParameterId read_vad_parameter(PyObject* value, const char* name) {
  return static_cast<VadParameterId>(read_enum(value, vad_parameter_type(), name));
}

}  // namespace nuv::python
