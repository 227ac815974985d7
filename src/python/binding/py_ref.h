#pragma once

#include <utility>

#include "python/binding/gil.h"
#include "python/binding/python.h"

namespace nuv::python {

// Thrown when a Python error is set and the current call must end: the call
// boundary leaves the error in place and returns the failure value.
struct PyErrorSet {};

[[noreturn]] inline void throw_python_error() { throw PyErrorSet{}; }

// Sets `type` with `message` and ends the call.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PyErrorSet{};
}

// An owned reference. Must only be destroyed with the interpreter lock held; on
// a thread that the finalising interpreter is ending it is left alone.
class PyRef {
 public:
  PyRef() noexcept = default;
  static PyRef steal(PyObject* object) noexcept { return PyRef(object); }
  static PyRef borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return PyRef(object);
  }
  // Takes a new reference from an API call; a null result ends the call.
  static PyRef checked(PyObject* object) {
    if (object == nullptr) throw_python_error();
    return PyRef(object);
  }

  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      drop();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { drop(); }

  PyObject* get() const noexcept { return object_; }
  // Hands the reference to the caller (a function returning a new reference).
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  PyRef copy() const noexcept { return borrow(object_); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit PyRef(PyObject* object) noexcept : object_(object) {}
  void drop() noexcept {
    if (object_ != nullptr && !interpreter_refused_thread()) Py_DECREF(object_);
  }
  PyObject* object_ = nullptr;
};

}  // namespace nuv::python
