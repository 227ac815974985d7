/*
 * Exposes the Python class FileAnalyzer over a client FileAnalyzer built from a Model object.
 * Construction binds one required model argument and creates the client analyzer under a shared
 * borrow of the model. It then boxes that analyzer together with a new reference to the model
 * object. analyze() takes an exclusive borrow of the analyzer and a shared borrow of the model,
 * and runs the client analysis with the interpreter lock released. It then turns each native
 * result, in order, into an AnalysisResult in a new list. The type object is built from spec once
 * and cached by file_analyzer_type().
 */
#include "python/file_analyzer.h"

#include <optional>
#include <span>
#include <vector>

#include "client/sdk_wrapper.h"
#include "python/analysis_result.h"
#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/binding/numpy_audio.h"
#include "python/model.h"

namespace nuv::python {
namespace {

// Both helpers read the one Boxed<FileAnalyzerState> behind self: value holds the native state,
// and borrow is the flag that the borrow guards in analyze() take.
FileAnalyzerState& state(PyObject* self) { return boxed<FileAnalyzerState>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<FileAnalyzerState>(self)->borrow; }

PyObject* file_analyzer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    static const Signature<1> signature{"FileAnalyzer()", {{{"model", Fallback::Required}}}};
    const auto bound = signature.bind(args, kwargs);
    ModelObject* model = to_model(bound[0], "model");
    client::set_sdk_wrapper_id(client::kPythonWrapperId);
    // A new reference to the model object, moved into the boxed state, so the Model outlives the
    // client analyzer that borrows it.
    PyRef model_ref = PyRef::borrow(reinterpret_cast<PyObject*>(model));
    client::FileAnalyzer created = [&] {
      // The shared borrow lasts only while create() reads model->value; the lambda's scope ends it
      // before the object is boxed.
      SharedBorrow model_borrow(model->borrow);
      return client::FileAnalyzer::create(model->value);
    }();
    // On a failed allocation `created` releases its handles, then `model_ref` goes.
    return new_boxed<FileAnalyzerState>(type, std::move(model_ref), std::move(created));
  });
}

// The whole analysis runs without the interpreter lock; contiguous audio is read where it
// lies, other strides are gathered first.
PyObject* analyze(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<3> signature{
        "FileAnalyzer.analyze()",
        {{{"audio", Fallback::Required}, {"sample_rate", Fallback::Required}, {"step_samples", Fallback::None}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    // Taken before any argument is converted and held until the guarded lambda returns, including
    // the lock-free analysis, so the analyzer is never in two calls at once through this flag.
    ExclusiveBorrow borrow(flag(self));
    const AudioInput audio = read_audio(bound[0], "audio");
    const uint32_t sample_rate = to_u32(bound[1], "sample_rate");
    // step_samples falls back to None, leaving bound[2] null; step then stays empty and the client
    // analyzer picks the step itself (one window length, per the docstring).
    std::optional<uint64_t> step;
    if (bound[2] != nullptr) step = to_usize(bound[2], "step_samples");

    FileAnalyzerState& native = state(self);
    // native.model always comes from to_model() in file_analyzer_new, so the cast to ModelObject
    // holds; the model's shared borrow is kept across the analysis.
    SharedBorrow model_borrow(reinterpret_cast<ModelObject*>(native.model.get())->borrow);
    const std::vector<NuvAnalysisResult> results = [&] {
      // The lock is dropped only for this lambda; audio and native outlive it, since the samples
      // are read from them without the lock.
      GilReleased released;
      return native.files.analyze(std::span<const float>(audio.data(), audio.size()), sample_rate, step);
    }();

    // PyList_New leaves every slot null and PyList_SET_ITEM steals each new result; if a
    // conversion fails partway, the list is dropped with its remaining slots null, which list
    // deallocation accepts.
    PyRef list = PyRef::checked(PyList_New(static_cast<Py_ssize_t>(results.size())));
    for (std::size_t i = 0; i < results.size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), new_analysis_result(results[i]).release());
    }
    return list;
  });
}

// METH_FASTCALL | METH_KEYWORDS matches analyze's vector-call signature; the "--" line of the
// docstring gives the method's text signature, and {} ends the table.
PyMethodDef methods[] = {
    {"analyze", as_cfunction(analyze), METH_FASTCALL | METH_KEYWORDS,
     "analyze($self, audio, sample_rate, step_samples=None)\n--\n\n"
     "Analyzes a whole mono recording as independent five-second windows.\n\n"
     "Args:\n"
     "    audio: a one-dimensional float32 NumPy array; it is only read.\n"
     "    sample_rate: the recording's sample rate in Hz (8000 - 192000).\n"
     "    step_samples: samples between the starts of successive windows; None\n"
     "        gives one window length (5 x sample_rate), so windows do not overlap.\n\n"
     "Returns:\n"
     "    A list with one AnalysisResult per window, in order. A recording no longer\n"
     "    than one window gives one result (the window padded with zeros); longer ones\n"
     "    give one per whole step, and samples after the last whole window are not\n"
     "    analysed. Each result scores only the newest part of its window that\n"
     "    fits the model's own analysis window (see FileAnalyzer).\n\n"
     "Runs without the interpreter lock.\n\n"
     "Raises:\n"
     "    AudioConfigUnsupportedError: sample_rate or step_samples is 0, or the\n"
     "        sample rate is not supported. Any error discards every result.\n\n"
     "Example:\n"
     "    results = FileAnalyzer(model).analyze(audio, 16000, step_samples=16000)"},
    {},
};

constexpr char kDoc[] =
    "FileAnalyzer(model)\n--\n\n"
    "Analyzes complete mono audio buffers.\n"
    "\n"
    "Each analyze() call configures the collector for mono input with the\n"
    "model's optimal block size and analyses independent five-second windows,\n"
    "advancing each window's start by step_samples.\n\n"
    "Each window is fed to the collector in whole blocks (the last may reach up\n"
    "to one block past the window's end), and the model then scores the newest\n"
    "frames of it that fit its own analysis window, a property of the model file\n"
    "(for example 3 s). With a model window shorter than five seconds the start\n"
    "of every window is never scored (about the first 2 s with a 3 s model\n"
    "window), and a recording shorter than that difference scores as silence; a\n"
    "longer model window scores the five seconds followed by zeros.\n\n"
    "Args:\n"
    "    model: the analysis Model to run; the FileAnalyzer keeps it alive.\n\n"
    "Raises:\n"
    "    ModelTypeUnsupportedError: the model is not an analysis model.";

// dealloc_boxed destroys the FileAnalyzerState, so per its member order the client analyzer goes
// before the model reference.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(file_analyzer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<FileAnalyzerState>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The instance size is that of the Boxed layout that boxed<FileAnalyzerState> and new_boxed
// assume.
PyType_Spec spec = {"nuv_sdk.FileAnalyzer", static_cast<int>(sizeof(FileAnalyzerObject)), 0, kFinalTypeFlags, slots};

}  // namespace

// The class is made on the first call and kept for the process; each later call returns the same
// object.
PyTypeObject* file_analyzer_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
