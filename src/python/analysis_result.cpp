/*
 * Defines the Python type AnalysisResult, a read-only box over one NuvAnalysisResult record. Every
 * score attribute uses the same getter, which learns the field to read from the index stored in
 * its closure. repr reads all seven scores in record order. Both take the box's shared borrow
 * before reading and run inside guarded. The type object is built on first request and reused, and
 * new_analysis_result boxes a record in it.
 */
#include "python/analysis_result.h"

#include <array>
#include <cstddef>
#include <string>

#include "python/binding/call_boundary.h"
#include "python/float_text.h"

namespace nuv::python {
namespace {

// The scores in record order, with the names the representation shows.
constexpr std::array<const char*, 7> kNames{"risk_score", "speaker_reverb",    "speaker_loudness", "interfering_speech",
                                            "noise",      "codec_degradation", "packet_loss"};

// Lays the record's fields out in kNames order so one index picks a score; index must be below 7,
// as this array access is unchecked.
float score(PyObject* self, std::size_t index) {
  const NuvAnalysisResult& r = boxed<NuvAnalysisResult>(self)->value;
  const std::array<float, 7> scores{r.risk_score, r.speaker_reverb,    r.speaker_loudness, r.interfering_speech,
                                    r.noise,      r.codec_degradation, r.packet_loss};
  return scores[index];
}

// A getter per score; the closure is the score's index in record order.
PyObject* get_score(PyObject* self, void* closure) {
  // The shared borrow is held while the field is read and released when the lambda returns.
  return guarded([&] {
    SharedBorrow borrow(boxed<NuvAnalysisResult>(self)->borrow);
    return PyFloat_FromDouble(score(self, reinterpret_cast<std::size_t>(closure)));
  });
}

// The getter's closure carries the score's index.
void* index(std::size_t i) { return reinterpret_cast<void*>(i); }  // NOLINT(performance-no-int-to-ptr)

// Entries are not in record order: each closure, not its position, picks the field, so
// speaker_reverb listed last still reads index 1. The empty entry ends the table.
PyGetSetDef getset[] = {
    {"risk_score", get_score, nullptr,
     "Headline audio score.\n"
     "\n"
     "Predicts likelihood of failure of downstream models including speech-to-text,\n"
     "voice activity detection or turn-taking or speech-to-speech models.\n"
     "Lower indicates less problematic audio.\n"
     "\n"
     "Range: 0.0 to 1.0",
     index(0)},
    {"speaker_loudness", get_score, nullptr,
     "Measure of speaker loudness.\n"
     "\n"
     "Range: 0.0 to 1.0",
     index(2)},
    {"interfering_speech", get_score, nullptr,
     "Measure of interference from additional speakers present in audio.\n"
     "Lower indicates less problematic audio.\n"
     "\n"
     "Range: 0.0 to 1.0",
     index(3)},
    {"noise", get_score, nullptr,
     "Measure of ambient or environmental noise.\n"
     "Lower indicates less problematic audio.\n"
     "\n"
     "Range: 0.0 to 1.0",
     index(4)},
    {"codec_degradation", get_score, nullptr,
     "Measure of artifacts introduced by lossy speech codecs,\n"
     "e.g. from a low bitrate or a narrowband codec.\n"
     "Lower indicates less problematic audio.\n"
     "\n"
     "Range: 0.0 to 1.0",
     index(5)},
    {"packet_loss", get_score, nullptr,
     "Measure of audio dropouts or discontinuities in the stream,\n"
     "e.g. from packet loss, frame erasure, jitter or CPU overload.\n"
     "Lower indicates less problematic audio.\n"
     "\n"
     "Range: 0.0 to 1.0",
     index(6)},
    {"speaker_reverb", get_score, nullptr,
     "Measure of speaker distance and reverberance.\n"
     "Lower indicates less problematic audio.\n"
     "\n"
     "Range: 0.0 to 1.0",
     index(1)},
    {},
};

// Gives, for example, AnalysisResult(risk_score=0.25, speaker_reverb=..., ...) with each value in
// its shortest float text; kNames must stay in the same order as the array in score.
PyObject* repr(PyObject* self) {
  return guarded([&] {
    SharedBorrow borrow(boxed<NuvAnalysisResult>(self)->borrow);
    std::string text = "AnalysisResult(";
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (i > 0) text += ", ";
      text += kNames[i];
      text += '=';
      text += shortest_float_text(score(self, i));
    }
    text += ')';
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

constexpr char kDoc[] =
    ""
    "The result of analyzing an audio signal with an Analyzer.\n"
    "\n"
    "Scores lie in 0.0 to 1.0; for all fields except speaker_loudness, lower\n"
    "values mean less problematic audio.\n\n"
    "Returned by Analyzer.analyze_buffered() and, one per window, by\n"
    "FileAnalyzer.analyze(). The attributes are read-only floats.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<NuvAnalysisResult>)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_getset, getset},
    {0, nullptr},
};

// The instance size is that of AnalysisResultObject, with no per-item size.
PyType_Spec spec = {"nuv_sdk.AnalysisResult", static_cast<int>(sizeof(AnalysisResultObject)), 0,
                    kFinalNoConstructorFlags, slots};

}  // namespace

// Later calls return the same type object; if make_type returns null, the next call tries again.
PyTypeObject* analysis_result_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

PyRef new_analysis_result(const NuvAnalysisResult& scores) {
  return new_boxed<NuvAnalysisResult>(analysis_result_type(), scores);
}

}  // namespace nuv::python
