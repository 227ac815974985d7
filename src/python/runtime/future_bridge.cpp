/*
 * Holds the non-template parts of the awaitable bridge. It finds the running asyncio loop and
 * makes a future on it, ties the future's cancellation to a PendingCall, turns a C++ exception
 * pointer into a Python exception object, and posts the future's completion to the loop.
 * Completion always goes through the single function settle, scheduled with call_soon_threadsafe.
 * Thus set_result or set_exception runs on the loop's thread and skips futures that were cancelled
 * in the meantime. The pending call travels in a capsule that its done callback keeps alive.
 */
#include "python/runtime/future_bridge.h"

#include "python/binding/call_boundary.h"

namespace nuv::python {
namespace {

// asyncio.get_running_loop, looked up once.
PyObject* get_running_loop() {
  // One strong reference, kept for the life of the process.
  static PyObject* function = nullptr;
  if (function == nullptr) {
    PyRef asyncio = PyRef::checked(PyImport_ImportModule("asyncio"));
    function = PyRef::checked(PyObject_GetAttrString(asyncio.get(), "get_running_loop")).release();
  }
  return function;
}

// settle(future, ok, result): run by the loop. The future may have been
// cancelled since the completion was scheduled.
PyObject* settle(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) {
    PyErr_SetString(PyExc_TypeError, "settle() takes three arguments");
    return nullptr;
  }
  PyObject* future = args[0];
  PyRef cancelled = PyRef::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) return nullptr;
  if (cancelled.get() == Py_True) Py_RETURN_NONE;
  // args[1] is compared by identity; schedule_completion always passes Py_True or Py_False.
  const char* method = args[1] == Py_True ? "set_result" : "set_exception";
  return PyObject_CallMethod(future, method, "O", args[2]);
}

PyMethodDef settle_definition = {"settle", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(settle)),
                                 METH_FASTCALL, nullptr};

PyObject* settle_function() {
  static PyObject* function = nullptr;
  // A failed creation leaves the static null; schedule_completion checks for that.
  if (function == nullptr) function = PyCFunction_New(&settle_definition, nullptr);
  return function;
}

constexpr char kCallCapsule[] = "nuv_sdk.pending_call";

void free_call(PyObject* capsule) {
  // The capsule's destructor deletes the heap shared_ptr, dropping the bridge's share of the
  // pending call.
  delete static_cast<std::shared_ptr<client::PendingCall>*>(PyCapsule_GetPointer(capsule, kCallCapsule));
}

// The future's done callback: cancels the call when the future was cancelled.
PyObject* cancel_call(PyObject* capsule, PyObject* future) {
  PyRef cancelled = PyRef::steal(PyObject_CallMethod(future, "cancelled", nullptr));
  if (!cancelled) return nullptr;
  // Only a cancelled future cancels the call; a normal completion just returns None.
  if (cancelled.get() == Py_True) {
    auto* call = static_cast<std::shared_ptr<client::PendingCall>*>(PyCapsule_GetPointer(capsule, kCallCapsule));
    if (call == nullptr) return nullptr;
    (*call)->cancel();
  }
  Py_RETURN_NONE;
}

PyMethodDef cancel_definition = {"cancel_call", cancel_call, METH_O, nullptr};

}  // namespace

LoopFuture new_loop_future() {
  LoopFuture target;
  target.loop = PyRef::checked(PyObject_CallNoArgs(get_running_loop()));
  target.future = PyRef::checked(PyObject_CallMethod(target.loop.get(), "create_future", nullptr));
  return target;
}

void cancel_with_future(PyObject* future, std::shared_ptr<client::PendingCall> call) {
  // The unique_ptr frees the shared_ptr if PyCapsule_New fails; once the capsule exists, it owns
  // it.
  auto owned = std::make_unique<std::shared_ptr<client::PendingCall>>(std::move(call));
  PyRef capsule = PyRef::checked(PyCapsule_New(owned.get(), kCallCapsule, free_call));
  static_cast<void>(owned.release());  // the capsule frees it from here on
  // The capsule is bound as self, so cancel_call receives it first, and it lives while the
  // callback stays registered.
  PyRef callback = PyRef::checked(PyCFunction_New(&cancel_definition, capsule.get()));
  PyRef added = PyRef::checked(PyObject_CallMethod(future, "add_done_callback", "O", callback.get()));
}

PyRef exception_object(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TaskFailure& failure) {
    PyErr_SetString(PyExc_RuntimeError, failure.what());
  } catch (...) {
    set_error_from_current_exception();
  }
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising yields an exception instance; the type and traceback are dropped and only that
  // instance is returned.
  PyErr_NormalizeException(&type, &value, &traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return PyRef::steal(value);
}

void schedule_completion(PyObject* loop, PyObject* future, bool ok, PyObject* result) noexcept {
  PyObject* settle = settle_function();
  if (settle == nullptr || result == nullptr) {
    // Making the result failed (lack of memory): nothing sensible to deliver.
    PyErr_WriteUnraisable(future);
    return;
  }
  PyRef scheduled = PyRef::steal(
      PyObject_CallMethod(loop, "call_soon_threadsafe", "OOOO", settle, future, ok ? Py_True : Py_False, result));
  if (scheduled) return;
  // A loop closed since the call: nobody awaits the future any more.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  bool closed = false;
  // A closed loop is recognised only as a RuntimeError whose text is exactly "Event loop is
  // closed"; any error from str() is cleared.
  if (value != nullptr && PyErr_GivenExceptionMatches(type, PyExc_RuntimeError) != 0) {
    PyRef text = PyRef::steal(PyObject_Str(value));
    closed = text && PyUnicode_CompareWithASCIIString(text.get(), "Event loop is closed") == 0;
    PyErr_Clear();
  }
  if (closed) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return;
  }
  PyErr_Restore(type, value, traceback);
  PyErr_WriteUnraisable(loop);
}

}  // namespace nuv::python
