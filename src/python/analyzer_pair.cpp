#include "python/analyzer_pair.h"

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/model.h"

namespace nuv::python {
namespace {

PyObject* analyzer_pair(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const Signature<1> signature{"analyzer_pair()", {{{"model", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    to_instance(bound[0], model_type(), "model");
    // The collector/analyzer pair arrives with the analysis classes.
    raise(PyExc_RuntimeError, "analyzer_pair is not available in this build");
  });
}

PyMethodDef definition = {"analyzer_pair", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyzer_pair)),
                          METH_FASTCALL | METH_KEYWORDS,
                          "analyzer_pair(model)\n--\n\n"
                          "Creates a Collector/Analyzer pair for non-real-time analysis."};

}  // namespace

PyMethodDef* analyzer_pair_definition() noexcept { return &definition; }

}  // namespace nuv::python
