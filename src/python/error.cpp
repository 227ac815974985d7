/*
 * Defines the module's exception classes from one table of names, docstrings and constructor
 * shapes; each class is a final heap subclass of Exception, made on first request and cached. All
 * share one object layout holding message plus, by shape, details or an error code, set in tp_new
 * and read through read-only getters. An SdkError is mapped to a class index and turned into a
 * PendingException holding the class and its constructor arguments, raised later by calling the
 * class. A separate NativeFault class derives from BaseException.
 */
#include "python/error.h"

#include <string>

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"

namespace nuv::python {
namespace {

// Every exception class shares this layout; `details` is used by
// ModelDownloadError and `error_code` by UnknownError only.
struct ErrorObject {
  // The base exception comes first so that Exception's own slots can treat the object as theirs.
  PyBaseExceptionObject base;
  PyObject* message;
  PyObject* details;
  int32_t error_code;
};

ErrorObject* as_error(PyObject* self) { return reinterpret_cast<ErrorObject*>(self); }

PyTypeObject* exception_base() { return reinterpret_cast<PyTypeObject*>(PyExc_Exception); }

enum class Shape { Message, MessageDetails, MessageCode };

struct ClassInfo {
  const char* qualified_name;
  const char* doc;
  Shape shape;
};

// NUV_MESSAGE_CLASS("InternalError", text) gives the name "nuv_sdk.InternalError" and a docstring
// opening "InternalError(message)\n--\n\n", whose first line serves as the text signature.
#define NUV_MESSAGE_CLASS(name, text) \
  { "nuv_sdk." name, name "(message)\n--\n\n" text, Shape::Message }

// An entry's position is its index for class_index, exception_class and the two constants below.
const ClassInfo kClasses[kExceptionClassCount] = {
    NUV_MESSAGE_CLASS("ParameterOutOfRangeError",
                      "Parameter value is outside the acceptable range. Check documentation for valid values."),
    NUV_MESSAGE_CLASS("NotInitializedError",
                      "Handle must be initialized before this operation. Call `Processor.initialize`, "
                      "`Vad.initialize`, or `Collector.initialize` first."),
    NUV_MESSAGE_CLASS("AudioConfigUnsupportedError",
                      "Audio configuration (sample_rate, block_size) is not supported by the model."),
    NUV_MESSAGE_CLASS("AudioConfigMismatchError",
                      "Audio configuration differs from the one provided during initialization."),
    NUV_MESSAGE_CLASS("InternalError", "Internal error occurred. Contact support."),
    NUV_MESSAGE_CLASS("ParameterFixedError",
                      "The requested parameter is read-only for this model type and cannot be modified.\n\n"
                      ".. deprecated::\n    This error is no longer raised by the SDK."),
    NUV_MESSAGE_CLASS("ModelInvalidError", "The model file is invalid or corrupted. Verify the file is correct."),
    NUV_MESSAGE_CLASS("ModelVersionUnsupportedError",
                      "The model file version is not compatible with this SDK version."),
    NUV_MESSAGE_CLASS("ModelTypeUnsupportedError", "The model type is not supported by this operation."),
    NUV_MESSAGE_CLASS("FilePathInvalidError", "The file path is invalid."),
    NUV_MESSAGE_CLASS("FileSystemError",
                      "The model file cannot be opened due to a filesystem error. Verify that the file exists."),
    NUV_MESSAGE_CLASS("ModelDataUnalignedError", "The model data is not aligned to 64 bytes."),
    {"nuv_sdk.ModelDownloadError", "ModelDownloadError(message, details)\n--\n\nModel download error occurred.",
     Shape::MessageDetails},
    {"nuv_sdk.UnknownError", "UnknownError(message, error_code)\n--\n\nUnknown error code encountered.",
     Shape::MessageCode},
};

#undef NUV_MESSAGE_CLASS

// These must equal the positions of ModelDownloadError and UnknownError in kClasses.
constexpr size_t kModelDownloadIndex = 12;
constexpr size_t kUnknownIndex = 13;

PyTypeObject* classes[kExceptionClassCount] = {};

// For the type nuv_sdk.UnknownError, _PyType_Name gives the part after the last dot, so the result
// is "UnknownError()".
std::string call_name(PyTypeObject* type) { return std::string(_PyType_Name(type)) + "()"; }

PyObject* allocate(PyTypeObject* type) {
  // Exception's own allocation with no arguments; Exception's initialisation
  // then sets `args` (and refuses keyword arguments).
  return PyRef::checked(exception_base()->tp_new(type, nullptr, nullptr)).release();
}

// The signature is built on each call, not kept static, because its name depends on the class
// being constructed.
PyObject* new_message_error(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const std::string name = call_name(type);
    const Signature<1> signature{name.c_str(), {{{"message", Fallback::Required}}}};
    const auto bound = signature.bind(args, kwargs);
    // The result is discarded: this only checks the argument, and the original object is what gets
    // stored below.
    to_text(bound[0], "message");
    // Arguments are checked before allocating, so a bad argument creates no object.
    PyObject* self = allocate(type);
    as_error(self)->message = Py_NewRef(bound[0]);
    return self;
  });
}

PyObject* new_download_error(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const std::string name = call_name(type);
    const Signature<2> signature{name.c_str(), {{{"message", Fallback::Required}, {"details", Fallback::Required}}}};
    const auto bound = signature.bind(args, kwargs);
    to_text(bound[0], "message");
    to_text(bound[1], "details");
    PyObject* self = allocate(type);
    as_error(self)->message = Py_NewRef(bound[0]);
    as_error(self)->details = Py_NewRef(bound[1]);
    return self;
  });
}

PyObject* new_unknown_error(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    const std::string name = call_name(type);
    const Signature<2> signature{name.c_str(), {{{"message", Fallback::Required}, {"error_code", Fallback::Required}}}};
    const auto bound = signature.bind(args, kwargs);
    to_text(bound[0], "message");
    // A value that to_i32 rejects ends the call before any object exists.
    const int32_t code = to_i32(bound[1], "error_code");
    PyObject* self = allocate(type);
    as_error(self)->message = Py_NewRef(bound[0]);
    as_error(self)->error_code = code;
    return self;
  });
}

int traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(as_error(self)->message);
  Py_VISIT(as_error(self)->details);
  // Instances of a heap type hold a reference to it (dealloc drops it), so the type is visited
  // too.
  Py_VISIT(Py_TYPE(self));
  return exception_base()->tp_traverse(self, visit, arg);
}

int clear(PyObject* self) {
  Py_CLEAR(as_error(self)->message);
  Py_CLEAR(as_error(self)->details);
  return exception_base()->tp_clear(self);
}

void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Untracking first keeps the garbage collector from seeing the object half cleared.
  PyObject_GC_UnTrack(self);
  Py_CLEAR(as_error(self)->message);
  Py_CLEAR(as_error(self)->details);
  // Exception's dealloc frees the memory, so the type is read before it and released after it.
  exception_base()->tp_dealloc(self);
  Py_DECREF(type);
}

PyObject* get_message(PyObject* self, void*) {
  // A field that is still null reads as None.
  return Py_NewRef(as_error(self)->message ? as_error(self)->message : Py_None);
}
PyObject* get_details(PyObject* self, void*) {
  return Py_NewRef(as_error(self)->details ? as_error(self)->details : Py_None);
}
// Only UnknownError exposes this getter, and only its constructor sets error_code.
PyObject* get_error_code(PyObject* self, void*) { return PyLong_FromLong(as_error(self)->error_code); }

// Each table is read-only (no setter) and ends with an empty entry.
PyGetSetDef message_getset[] = {{"message", get_message, nullptr, nullptr, nullptr}, {}};
PyGetSetDef download_getset[] = {
    {"message", get_message, nullptr, nullptr, nullptr}, {"details", get_details, nullptr, nullptr, nullptr}, {}};
PyGetSetDef unknown_getset[] = {
    {"message", get_message, nullptr, nullptr, nullptr}, {"error_code", get_error_code, nullptr, nullptr, nullptr}, {}};

// Picks tp_new and the getters by shape; the other slots are shared by every class. Without
// Py_TPFLAGS_BASETYPE the classes cannot be subclassed, and GC support lets Exception's own
// references be traversed and cleared.
PyTypeObject* make_exception_class(const ClassInfo& info) {
  void* new_slot = nullptr;
  PyGetSetDef* getset = nullptr;
  switch (info.shape) {
    case Shape::Message:
      new_slot = reinterpret_cast<void*>(new_message_error);
      getset = message_getset;
      break;
    case Shape::MessageDetails:
      new_slot = reinterpret_cast<void*>(new_download_error);
      getset = download_getset;
      break;
    case Shape::MessageCode:
      new_slot = reinterpret_cast<void*>(new_unknown_error);
      getset = unknown_getset;
      break;
  }
  // The slot array can live on the stack because PyType_FromSpecWithBases copies what it needs
  // into the new type.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(info.doc)},
      {Py_tp_new, new_slot},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(clear)},
      {Py_tp_getset, getset},
      {0, nullptr},
  };
  PyType_Spec spec{info.qualified_name, static_cast<int>(sizeof(ErrorObject)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE, slots};
  PyObject* type = PyType_FromSpecWithBases(&spec, PyExc_Exception);
  if (type == nullptr) throw_python_error();
  return reinterpret_cast<PyTypeObject*>(type);
}

// No kind maps to index 5, so class_index never selects ParameterFixedError.
size_t class_index(client::SdkErrorKind kind) {
  using K = client::SdkErrorKind;
  switch (kind) {
    case K::ParameterOutOfRange:
      return 0;
    case K::NotInitialized:
      return 1;
    case K::AudioConfigUnsupported:
      return 2;
    case K::AudioConfigMismatch:
      return 3;
    case K::Internal:
      return 4;
    case K::ModelInvalid:
      return 6;
    case K::ModelVersionUnsupported:
      return 7;
    case K::ModelTypeUnsupported:
      return 8;
    case K::FilePathInvalid:
      return 9;
    case K::FileSystem:
      return 10;
    case K::ModelDataUnaligned:
      return 11;
    case K::ModelDownload:
      return kModelDownloadIndex;
    case K::Unknown:
      return kUnknownIndex;
  }
  // Reached for a value outside the listed kinds, which then becomes UnknownError.
  return kUnknownIndex;
}

// Made by internal_fault_class on first need and kept for the process.
PyObject* fault_class = nullptr;

constexpr char kFaultDoc[] =
    "Raised when native code called from Python hits a fault that only a defect can cause.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it\n"
    "typically propagates all the way up and ends the interpreter.";
constexpr char kGenericFault[] = "native code hit an unexpected internal fault";

}  // namespace

PyTypeObject* exception_class(size_t index) {
  // A failed creation throws PyErrorSet and leaves the slot null, so a later call tries again;
  // index must lie within kClasses.
  if (classes[index] == nullptr) classes[index] = make_exception_class(kClasses[index]);
  return classes[index];
}

// Skips the eight characters of "nuv_sdk.", so "nuv_sdk.InternalError" gives "InternalError".
const char* exception_class_name(size_t index) { return kClasses[index].qualified_name + sizeof("nuv_sdk.") - 1; }

PyTypeObject* exception_class_for(client::SdkErrorKind kind) { return exception_class(class_index(kind)); }

// Calling the class runs its tp_new with the stored arguments, as Python code would; a failure
// yields an empty PyRef with the error set.
PyRef PendingException::instantiate() const { return PyRef::steal(PyObject_Call(type_.get(), args_.get(), nullptr)); }

void PendingException::restore() const {
  PyRef exception = instantiate();
  if (exception) PyErr_SetObject(type_.get(), exception.get());
}

// The argument tuple matches the class's constructor shape: an Unknown error with message "m" and
// status -3 yields ("m", -3), a download error yields (message, details), and every other kind
// yields (message,).
PendingException exception_for_error(const client::SdkError& error) {
  // borrow adds a reference, since the PendingException keeps the class for later.
  PyRef type = PyRef::borrow(reinterpret_cast<PyObject*>(exception_class_for(error.kind())));
  const std::string& message = error.message();
  PyRef text = PyRef::checked(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  PyRef args;
  switch (error.kind()) {
    case client::SdkErrorKind::ModelDownload: {
      const std::string& details = error.download_text();
      PyRef details_text =
          PyRef::checked(PyUnicode_FromStringAndSize(details.data(), static_cast<Py_ssize_t>(details.size())));
      args = PyRef::checked(PyTuple_Pack(2, text.get(), details_text.get()));
      break;
    }
    case client::SdkErrorKind::Unknown: {
      PyRef code = PyRef::checked(PyLong_FromLong(error.status()));
      args = PyRef::checked(PyTuple_Pack(2, text.get(), code.get()));
      break;
    }
    default:
      args = PyRef::checked(PyTuple_Pack(1, text.get()));
      break;
  }
  return {std::move(type), std::move(args)};
}

// On every path a Python error ends up set: the SDK error's own exception, the failure met while
// building it, or MemoryError.
void raise_sdk_error(const client::SdkError& error) noexcept {
  try {
    exception_for_error(error).restore();
  } catch (const PyErrorSet&) {
    // The conversion's own failure (lack of memory) is the error raised.
  } catch (...) {
    // Any C++ exception other than PyErrorSet is reported as MemoryError.
    PyErr_NoMemory();
  }
}

PyObject* internal_fault_class() noexcept {
  if (fault_class == nullptr) {
    // With BaseException as base, an except Exception handler does not catch it; a failed creation
    // leaves fault_class null with the error set, so the next call tries again.
    fault_class = PyErr_NewExceptionWithDoc("nuv_sdk.NativeFault", kFaultDoc, PyExc_BaseException, nullptr);
  }
  return fault_class;
}

void raise_internal_fault(const char* message) noexcept {
  PyObject* type = internal_fault_class();
  if (type == nullptr) return;  // its creation failed; that error stands
  // A null message falls back to kGenericFault.
  PyErr_SetString(type, message != nullptr ? message : kGenericFault);
}

}  // namespace nuv::python
