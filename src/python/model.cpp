#include "python/model.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "client/utf8_text.h"
#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/gil.h"
#include "python/runtime/future_bridge.h"

namespace nuv::python {
namespace {

const client::Model& model(PyObject* self) { return boxed<client::Model>(self)->value; }
BorrowFlag& flag(PyObject* self) { return boxed<client::Model>(self)->borrow; }

// A path argument: anything os.fspath() accepts that gives a str, encoded with
// the file-system encoding and its error handler (surrogateescape), so the
// bytes are the ones the file system holds.
std::string to_path_bytes(PyObject* value, const char* name) {
  PyRef path = PyRef::steal(PyOS_FSPath(value));
  if (!path) raise_argument_error(name);
  if (!PyUnicode_Check(path.get())) raise_cast_error(path.get(), "str", name);
  PyRef bytes = PyRef::checked(PyUnicode_EncodeFSDefault(path.get()));
  return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
}

PyObject* from_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<1> signature{"Model.from_file()", {{{"path", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const std::string path = to_path_bytes(bound[0], "path");
    client::Model loaded = client::Model::from_file(path);
    // On a failed allocation `loaded` still owns the handle and releases it.
    return new_boxed<client::Model>(model_type(), std::move(loaded));
  });
}

// The placed file's path as str, invalid UTF-8 replaced.
PyRef path_text(std::string&& path) {
  const std::string text = client::utf8_lossy(path);
  return PyRef::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// The exception a signal handler raised, taken out of the interpreter until the
// call that was interrupted can raise it. Held and dropped with the lock held.
struct RaisedBySignal {
  PyRef type, value, traceback;

  void take() {
    PyObject* t = nullptr;
    PyObject* v = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    type = PyRef::steal(t);
    value = PyRef::steal(v);
    traceback = PyRef::steal(tb);
  }
  [[noreturn]] void raise() {
    PyErr_Restore(type.release(), value.release(), traceback.release());
    throw_python_error();
  }
};

// Whether the calling thread (holding the lock) is the one the interpreter runs
// signal handlers on: the main thread of the main interpreter.
bool runs_signal_handlers() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) return false;
  const PyRef threading = PyRef::checked(PyImport_ImportModule("threading"));
  const PyRef main = PyRef::checked(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  const PyRef ident = PyRef::checked(PyObject_GetAttrString(main.get(), "ident"));
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred() != nullptr) throw_python_error();
  return main_ident == PyThread_get_thread_ident();
}

// Asked by a transfer on the main thread, which runs without the lock, about
// every 100 ms: takes the lock briefly to run the signal handlers that are due.
// A handler's exception (KeyboardInterrupt for Ctrl-C) is kept in `raised` and
// stops the download.
bool signal_handler_raised(RaisedBySignal& raised) {
  const GilHeld gil;
  if (PyErr_CheckSignals() == 0) return false;
  raised.take();
  return true;
}

PyObject* download(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<2> signature{"Model.download()",
                                        {{{"model_id", Fallback::Required}, {"download_dir", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const std::string model_id = to_text(bound[0], "model_id");
    const std::string download_dir = to_path_bytes(bound[1], "download_dir");
    // The transfer has no time-out: other Python threads run meanwhile. On the
    // main thread a signal handler's exception ends it (the partial file is
    // removed). Any other thread has no handlers to run, and its transfer never
    // touches the interpreter: a daemon thread may still be in it when the
    // interpreter has gone at exit.
    RaisedBySignal raised;
    client::DownloadCancelCheck check_signals;
    if (runs_signal_handlers()) check_signals = [&raised] { return signal_handler_raised(raised); };
    try {
      return path_text(without_gil([&] { return client::Model::download(model_id, download_dir, check_signals); }));
    } catch (const client::DownloadCancelled&) {
      raised.raise();
    }
  });
}

// Converted here, on the calling thread; the transfer runs on a blocking
// thread of the module runtime and completes the awaitable from there.
// Cancelling the awaitable only stops the waiting. The runtime's shut-down at
// interpreter exit, once no loop is left to await the result, stops the
// transfer (its temporary file removed) instead of waiting for it; the check is
// a load of the runtime's stop signal, never the interpreter lock.
PyObject* download_async(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<2> signature{"Model.download_async()",
                                        {{{"model_id", Fallback::Required}, {"download_dir", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    std::string model_id = to_text(bound[0], "model_id");
    std::string download_dir = to_path_bytes(bound[1], "download_dir");
    std::shared_ptr<const std::atomic<bool>> stopping = current_runtime()->stop_signal();
    return start_blocking_awaitable<std::string>(
        [model_id = std::move(model_id), download_dir = std::move(download_dir), stopping = std::move(stopping)] {
          const client::DownloadCancelCheck stopped = [&stopping] { return stopping->load(std::memory_order_acquire); };
          return client::Model::download(model_id, download_dir, stopped);
        },
        path_text);
  });
}

PyObject* get_id(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    const std::string_view id = model(self).id();
    return PyUnicode_FromStringAndSize(id.data(), static_cast<Py_ssize_t>(id.size()));
  });
}

PyObject* get_optimal_sample_rate(PyObject* self, PyObject*) {
  return guarded([&] {
    SharedBorrow borrow(flag(self));
    return PyLong_FromUnsignedLong(model(self).optimal_sample_rate());
  });
}

PyObject* get_optimal_block_size(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    static const Signature<1> signature{"Model.get_optimal_block_size()", {{{"sample_rate", Fallback::Required}}}};
    const auto bound = signature.bind(args, nargs, kwnames);
    const uint32_t sample_rate = to_u32(bound[0], "sample_rate");
    SharedBorrow borrow(flag(self));
    return PyLong_FromUnsignedLongLong(model(self).optimal_block_size(sample_rate));
  });
}

PyMethodDef methods[] = {
    {"from_file", as_cfunction(from_file), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_file(path)\n--\n\n"
     "Creates a new model instance from a file.\n\n"
     "Args:\n"
     "    path: path of a .nuvmodel file (str or os.PathLike).\n\n"
     "Returns:\n"
     "    The loaded Model. The file is mapped read-only; it must not be changed\n"
     "    while the model or anything made from it is alive.\n\n"
     "Raises:\n"
     "    FileSystemError: the file cannot be opened, measured or mapped.\n"
     "    FilePathInvalidError: the path cannot name a file (it holds a NUL character).\n"
     "    ModelInvalidError: the file is not a valid model container.\n"
     "    ModelVersionUnsupportedError: the container version is not the one this SDK accepts.\n"
     "    ModelDataUnalignedError: the model data is not aligned to 64 bytes.\n\n"
     "Example:\n"
     "    model = Model.from_file(\"models/enhancer.nuvmodel\")"},
    {"download", as_cfunction(download), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "download(model_id, download_dir)\n--\n\n"
     "Downloads a model file from the Velmirr artifact CDN.\n\n"
     "Looks the model up in the artifact server's manifest (fetched on every\n"
     "call, never cached), downloads the file for this SDK's model-format\n"
     "version, checks its SHA-256 and moves it into place atomically. An\n"
     "existing file with a matching checksum is not downloaded again; one with\n"
     "a mismatching checksum is replaced. The model is not loaded: pass the\n"
     "returned path to Model.from_file.\n\n"
     "This is a blocking operation that performs network I/O; other Python\n"
     "threads keep running while it waits. On the main thread, a signal handler\n"
     "that raises, such as Ctrl-C's KeyboardInterrupt, ends it with that\n"
     "exception and removes the partial file. Python runs signal handlers on the\n"
     "main thread only: on any other thread the download runs until it ends, and\n"
     "one on a daemon thread does not hold up the interpreter's exit.\n\n"
     "Args:\n"
     "    model_id: the model identifier in the manifest.\n"
     "    download_dir: the directory to place the file in (str or os.PathLike);\n"
     "        created with its parents when missing.\n\n"
     "Returns:\n"
     "    The full path of the placed model file.\n\n"
     "Raises:\n"
     "    ModelDownloadError: any failure, from the network to the file system;\n"
     "        `details` holds the downloader's text.\n\n"
     "Example:\n"
     "    path = Model.download(\"enhancer\", \"models\")\n"
     "    model = Model.from_file(path)"},
    {"download_async", as_cfunction(download_async), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "download_async(model_id, download_dir)\n--\n\n"
     "Downloads a model file asynchronously from the Velmirr artifact CDN.\n\n"
     "Does what Model.download does: the manifest is fetched on every call and\n"
     "never cached, an existing file with a matching checksum is not downloaded\n"
     "again, and one with a mismatching checksum is replaced. The network I/O\n"
     "runs on a background blocking task and does not block the caller's event\n"
     "loop. Cancelling the awaitable stops only the waiting: a transfer under way\n"
     "runs to its end and may still place the file. A download still running when\n"
     "the interpreter exits is stopped there and leaves no partial file.\n\n"
     "Args:\n"
     "    model_id: the model identifier in the manifest.\n"
     "    download_dir: the directory to place the file in (str or os.PathLike).\n\n"
     "Returns:\n"
     "    An awaitable (call it inside a running event loop) that resolves to the\n"
     "    full path of the placed model file.\n\n"
     "Raises (when awaited):\n"
     "    ModelDownloadError: any failure, from the network to the file system.\n\n"
     "Example:\n"
     "    path = await Model.download_async(\"enhancer\", \"models\")\n"
     "    model = Model.from_file(path)"},
    {"get_id", get_id, METH_NOARGS,
     "get_id($self)\n--\n\n"
     "Returns the model identifier string.\n\n"
     "Returns:\n"
     "    The identifier stored in the model file, or \"unknown\" when it has none\n"
     "    that is valid UTF-8.\n\n"
     "Example:\n"
     "    print(model.get_id())"},
    {"get_optimal_sample_rate", get_optimal_sample_rate, METH_NOARGS,
     "get_optimal_sample_rate($self)\n--\n\n"
     "Retrieves the native sample rate of the model.\n\n"
     "Returns:\n"
     "    The sample rate in Hz at which the model runs without resampling.\n\n"
     "Example:\n"
     "    rate = model.get_optimal_sample_rate()"},
    {"get_optimal_block_size", as_cfunction(get_optimal_block_size), METH_FASTCALL | METH_KEYWORDS,
     "get_optimal_block_size($self, sample_rate)\n--\n\n"
     "Retrieves the optimal block size for the model at a given sample rate.\n\n"
     "Args:\n"
     "    sample_rate: the sample rate in Hz the audio will be given at.\n\n"
     "Returns:\n"
     "    The number of samples of one model hop at that rate (rounded down):\n"
     "    blocks of this size are processed without added latency.\n\n"
     "Example:\n"
     "    block = model.get_optimal_block_size(48000)"},
    {},
};

constexpr char kDoc[] =
    ""
    "High-level wrapper for an Velmirr model.\n"
    "\n"
    "Load one with Model.from_file(path); processors, detectors and analyzers\n"
    "take it. Each of them keeps its own share of the loaded model, so the Model\n"
    "object may be released before them.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_boxed<client::Model>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {"nuv_sdk.Model", static_cast<int>(sizeof(ModelObject)), 0, kFinalNoConstructorFlags, slots};

}  // namespace

PyTypeObject* model_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) type = make_type(spec);
  return type;
}

ModelObject* to_model(PyObject* value, const char* name) {
  return boxed<client::Model>(to_instance(value, model_type(), name));
}

}  // namespace nuv::python
