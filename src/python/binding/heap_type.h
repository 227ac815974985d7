#pragma once

// Helpers for the module's classes: final heap types made once per process, and
// objects that hold one native value beside their borrow flag.

#include <new>
#include <utility>

#include "python/binding/borrow.h"
#include "python/binding/gil.h"
#include "python/binding/py_ref.h"

namespace nuv::python {

// Flags of every class: final (no Py_TPFLAGS_BASETYPE) and immutable.
inline constexpr unsigned long kFinalTypeFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
// ...and for a class without a constructor.
inline constexpr unsigned long kFinalNoConstructorFlags = kFinalTypeFlags | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// Makes the heap type of `spec` over `base` (object when null); throws PyErrorSet.
PyTypeObject* make_type(PyType_Spec& spec, PyObject* base = nullptr);

// A Python object holding one native value of type T and its access flag.
template <class T>
struct Boxed {
  PyObject_HEAD BorrowFlag borrow;
  T value;
};

// Allocates an object of `type` and constructs its value from `args`.
template <class T, class... Args>
PyRef new_boxed(PyTypeObject* type, Args&&... args) {
  PyRef object = PyRef::checked(type->tp_alloc(type, 0));
  auto* box = reinterpret_cast<Boxed<T>*>(object.get());
  new (&box->borrow) BorrowFlag();
  new (&box->value) T(std::forward<Args>(args)...);
  return object;
}

template <class T>
Boxed<T>* boxed(PyObject* object) noexcept {
  return reinterpret_cast<Boxed<T>*>(object);
}

// tp_dealloc of a Boxed<T> type: destroys the value, frees the object, and drops
// the object's reference to its heap type.
template <class T>
void dealloc_boxed(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  auto* box = reinterpret_cast<Boxed<T>*>(object);
  box->value.~T();
  box->borrow.~BorrowFlag();
  type->tp_free(object);
  Py_DECREF(type);
}

// tp_dealloc of a Boxed<T> whose value may block when destroyed (a processor or
// detector ending its telemetry session waits for the final export): the value is
// destroyed with the interpreter lock released, so other Python threads run on.
template <class T>
void dealloc_boxed_without_gil(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  auto* box = reinterpret_cast<Boxed<T>*>(object);
  PyThreadState* state = PyEval_SaveThread();
  box->value.~T();
  // Called from the interpreter's own frames, where no unwind may pass.
  restore_thread_or_stop(state);
  box->borrow.~BorrowFlag();
  type->tp_free(object);
  Py_DECREF(type);
}

}  // namespace nuv::python
