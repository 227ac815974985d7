/*
 * Exposes a native client::Analyzer, held in a Boxed object, as the Python class Analyzer. Each
 * method runs its body in guarded, so C++ failures become Python exceptions. Each method also
 * takes the object's BorrowFlag before touching the native analyzer: reset takes it shared, while
 * analyze_buffered and terminate_session take it exclusively. A conflicting call is refused at
 * once with RuntimeError instead of waiting. The two exclusive methods drop the interpreter lock
 * around the native call, and their exclusive borrow keeps other Python threads from entering the
 * same analyzer while the lock is down.
 */
#include "python/analyzer.h"

#include "python/analysis_result.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"

namespace nuv::python {
namespace {

client::Analyzer& analyzer(PyObject* self) { return boxed<client::Analyzer>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::Analyzer>(self)->borrow; }

// Only a shared borrow is taken, so reset can overlap other shared holders but is refused while
// either exclusive method is running.
PyObject* reset(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(flag(self));
    analyzer(self).reset();
    Py_RETURN_NONE;
  });
}

PyObject* analyze_buffered(PyObject* self, PyObject*) {
  return guarded([&] {
    ExclusiveBorrow borrow(flag(self));
    client::Analyzer& native = analyzer(self);
    // The immediately invoked lambda confines GilReleased to the native call, so the lock is held
    // again before new_analysis_result builds a Python object.
    const NuvAnalysisResult scores = [&] {
      GilReleased released;
      return native.analyze();
    }();
    return new_analysis_result(scores);
  });
}

PyObject* terminate_session(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    ExclusiveBorrow borrow(flag(self));
    client::Analyzer& native = analyzer(self);
    {
      GilReleased released;
      native.terminate_session();
    }
    Py_RETURN_NONE;
  });
}

PyMethodDef methods[] = {
    {"reset", reset, METH_NOARGS,
     "reset($self)\n--\n\n"
     "Clears all internal state and buffers.\n\n"
     "The Collector empties its window before its next block and stays initialised;\n"
     "until then analyze_buffered() analyses silence."},
    {"analyze_buffered", analyze_buffered, METH_NOARGS,
     "analyze_buffered($self)\n--\n\n"
     "Analyzes the buffered signal.\n\n"
     "Runs the model over the newest window the Collector has published (its most\n"
     "recent frames, zeros where fewer were collected) and returns an AnalysisResult.\n"
     "Runs without the interpreter lock; call it on a thread other than the audio\n"
     "thread, as it takes as long as the model needs.\n\n"
     "Raises:\n"
     "    InternalError: the model cannot analyse the window."},
    {"terminate_session", terminate_session, METH_NOARGS,
     "terminate_session($self)\n--\n\n"
     "Terminates the analyzer's telemetry session.\n\n"
     "An analyzer exports no metrics; analysis goes on working."},
    {},
};

constexpr char kDoc[] =
    ""
    "Runs an analysis model over the audio buffered by a Collector.\n"
    "\n"
    "Made together with its Collector by analyzer_pair(model). The Analyzer may be\n"
    "used on another thread while the Collector buffers: it always reads the\n"
    "newest complete window, without locks.\n\n"
    "Example:\n"
    "    result = analyzer.analyze_buffered()\n"
    "    print(result.risk_score)";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<client::Analyzer>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The basic size covers the whole Boxed object, and the item size is 0, so instances have a fixed
// size.
PyType_Spec spec = {"nuv_sdk.Analyzer", static_cast<int>(sizeof(AnalyzerObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

// The type is cached in a function-local static and built on the first call; if make_type yields
// nullptr, nothing is cached and the next call tries again.
PyTypeObject* analyzer_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

}  // namespace nuv::python
