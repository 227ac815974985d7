/*
 * Implements the module function analyzer_pair(model). It binds one required argument, checks that
 * it is a Model, records the Python wrapper id with the client, and creates the native
 * Collector/Analyzer pair under a shared borrow of the model. The two natives are then moved into
 * new boxed objects of their Python types and returned as a 2-tuple. The body runs in guarded, so
 * any C++ failure reaches Python as an exception.
 */
#include "python/analyzer_pair.h"

#include "client/analyzer_pair.h"
#include "client/sdk_wrapper.h"
#include "python/analyzer.h"
#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/collector.h"
#include "python/model.h"

namespace nuv::python {
namespace {

PyObject* analyzer_pair(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    // The signature is a function-local static, built once on the first call and reused by every
    // later call.
    static const Signature<1> signature{"analyzer_pair()", {{{"model", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    ModelObject* model = to_model(bound[0], "model");
    client::set_sdk_wrapper_id(client::kPythonWrapperId);
    client::AnalyzerPair pair = [&] {
      // The model is borrowed only while the pair is created and is released before the wrappers
      // are made, so the returned objects never keep it borrowed.
      SharedBorrow model_borrow(model->borrow);
      return client::create_analyzer_pair(model->value);
    }();
    // A failure from here on drops what is not yet in an object, which releases it.
    PyRef collector = new_boxed<client::Collector>(collector_type(), std::move(pair.collector));
    PyRef analyzer = new_boxed<client::Analyzer>(analyzer_type(), std::move(pair.analyzer));
    // PyTuple_Pack takes its own reference to each item; the two PyRefs drop theirs on return,
    // leaving the tuple as the only owner.
    return PyRef::checked(PyTuple_Pack(2, collector.get(), analyzer.get()));
  });
}

// The fastcall function is cast through void(*)() to PyCFunction because its real signature
// differs; METH_FASTCALL | METH_KEYWORDS tells the interpreter how to call it.
PyMethodDef definition = {"analyzer_pair", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyzer_pair)),
                          METH_FASTCALL | METH_KEYWORDS,
                          "analyzer_pair(model)\n--\n\n"
                          "Creates a Collector/Analyzer pair for non-real-time analysis.\n\n"
                          "Args:\n"
                          "    model: the analysis Model to run.\n\n"
                          "Returns:\n"
                          "    (collector, analyzer): the Collector buffers the stream (on the audio\n"
                          "    thread), the Analyzer scores the newest buffered window (on any\n"
                          "    other thread). Either may be released first.\n\n"
                          "Raises:\n"
                          "    ModelTypeUnsupportedError: the model is not an analysis model."};

}  // namespace

PyMethodDef* analyzer_pair_definition() noexcept { return &definition; }

}  // namespace nuv::python
