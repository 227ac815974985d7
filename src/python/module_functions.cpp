/*
 * Exposes module-level functions to Python: the native SDK version text, the compatible model
 * version number, and the wrapper identifier recorded for usage metrics. Builds with
 * NUV_TEST_HOOKS add a hook that turns a status number into the client library's exception. Most
 * bodies run inside guarded, and the two fast-call functions bind their single argument through a
 * static Signature before converting it with to_u32. The PyMethodDef records are file-local; the
 * exported accessors hand out their addresses so a module's method table can point at them.
 */
#include "python/module_functions.h"

#include "client/error.h"
#include "client/sdk_wrapper.h"
#include "client/version.h"
#include "python/binding/args.h"
#include "python/binding/call_boundary.h"

namespace nuv::python {
namespace {

// Decodes the library's version text strictly as UTF-8; if that fails, the pending error is
// cleared and the plain string "unknown" is returned, so a malformed version text never reaches
// the caller as an exception.
PyObject* get_sdk_version(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    const std::string_view text = client::sdk_version();
    PyObject* version = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (version == nullptr) {
      // The decode error must be cleared before returning a valid object; a non-null result with
      // an error still set breaks the C API's contract.
      PyErr_Clear();
      return PyUnicode_FromString("unknown");
    }
    return version;
  });
}

// Not run through guarded like its neighbours: it only wraps the client's number in an int, and a
// null from PyLong_FromUnsignedLong already carries its own Python error.
PyObject* get_compatible_model_version(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLong(client::compatible_model_version());
}

// Binds one required argument "id", given by position or keyword, and converts it with to_u32. The
// docstring promises OverflowError for negatives or anything above 4294967295. No other range
// check happens here: a value such as 42 is passed on to client::set_sdk_wrapper_id unchanged.
PyObject* set_sdk_id(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // The Signature is static, so it is built on the first call and reused by every later one.
    static const Signature<1> signature{"set_sdk_id()", {{{"id", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    client::set_sdk_wrapper_id(to_u32(bound[0], "id"));
    Py_RETURN_NONE;
  });
}

#if defined(NUV_TEST_HOOKS)
// Test hook: binds a required "status", converts it to uint32 and hands any failing status to
// client::handle_error.
PyObject* raise_for_status(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static const Signature<1> signature{"_raise_for_status()", {{{"status", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const uint32_t status = to_u32(bound[0], "status");
    // Status NUV_OK is a success and is answered with None; only other values are passed on, and
    // the hook returns None if handle_error returns normally.
    if (status != NUV_OK) client::handle_error(status);
    Py_RETURN_NONE;
  });
}
#endif

// The "name(...)\n--\n\n" prefix is CPython's docstring convention: it becomes __text_signature__,
// so inspect.signature can show the parameters of this native function.
PyMethodDef version_definition = {
    "get_sdk_version", get_sdk_version, METH_NOARGS,
    "get_sdk_version()\n--\n\n"
    "Returns the version of the Velmirr core SDK library used by this package as a string.\n\n"
    "This is the version of the native library, which is not necessarily the package's own version."};

PyMethodDef model_version_definition = {"get_compatible_model_version", get_compatible_model_version, METH_NOARGS,
                                        "get_compatible_model_version()\n--\n\n"
                                        "Returns the model version number compatible with this SDK build."};

// as_cfunction adapts the fast-call function to the PyCFunction slot type. METH_FASTCALL |
// METH_KEYWORDS makes arguments arrive as a C array plus a tuple of keyword names, which is what
// Signature::bind takes.
PyMethodDef sdk_id_definition = {"set_sdk_id", as_cfunction(set_sdk_id), METH_FASTCALL | METH_KEYWORDS,
                                 "set_sdk_id(id)\n--\n\n"
                                 "Records which wrapper of the library this process uses, for the usage metrics.\n\n"
                                 "The wrapper's name follows the SDK version in the metrics' sdk.version\n"
                                 "attribute (\"<version>-python\" for 3). The first identifier recorded in\n"
                                 "the process is kept, and the constructors of Processor, ProcessorAsync,\n"
                                 "Vad, VadAsync and FileAnalyzer, and analyzer_pair(), record 3 (python):\n"
                                 "call this before the first of them, or it has no effect.\n\n"
                                 "Args:\n"
                                 "    id: the wrapper identifier, 0 to 9 (0 c, 1 rust, 2 cpp, 3 python, 4 node,\n"
                                 "        5 wasm, 6 pipecat, 7 livekit, 8 plugin, 9 server); a larger one is\n"
                                 "        ignored.\n\n"
                                 "Raises:\n"
                                 "    OverflowError: id is negative or above 4294967295.\n\n"
                                 "Example:\n"
                                 "    nuv_sdk.set_sdk_id(7)"};

#if defined(NUV_TEST_HOOKS)
PyMethodDef status_definition = {"_raise_for_status", as_cfunction(raise_for_status), METH_FASTCALL | METH_KEYWORDS,
                                 "_raise_for_status(status)\n--\n\n"
                                 "Raises the exception of a library status (0 returns None). For tests."};
#endif

}  // namespace

// Each accessor returns the address of a namespace-scope record, so the pointer stays valid for
// the whole process and may be stored in a module's method table.
PyMethodDef* get_sdk_version_definition() noexcept { return &version_definition; }
PyMethodDef* get_compatible_model_version_definition() noexcept { return &model_version_definition; }
PyMethodDef* set_sdk_id_definition() noexcept { return &sdk_id_definition; }
#if defined(NUV_TEST_HOOKS)
PyMethodDef* raise_for_status_definition() noexcept { return &status_definition; }
#endif

}  // namespace nuv::python
