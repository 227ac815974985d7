#pragma once

// The module's exception classes and the conversion of client-library errors.

#include <cstddef>

#include "client/error.h"
#include "python/binding/py_ref.h"

namespace nuv::python {

inline constexpr size_t kExceptionClassCount = 14;

// The exception classes in registration order, made on first use.
// exception_class(i) for i < kExceptionClassCount; throws PyErrorSet.
PyTypeObject* exception_class(size_t index);
const char* exception_class_name(size_t index);

// The class that raises a kind of SdkError.
PyTypeObject* exception_class_for(client::SdkErrorKind kind);

// An error ready to be raised: the class and its arguments. The exception
// object is made by calling the class when it is raised or instantiated.
class PendingException {
 public:
  PendingException(PyRef type, PyRef args) : type_(std::move(type)), args_(std::move(args)) {}
  // Makes the exception object; null with the call's error set when that fails.
  PyRef instantiate() const;
  // Sets it as the current Python error.
  void restore() const;

 private:
  PyRef type_;
  PyRef args_;
};

// Turns an SdkError into the error to raise. Runs on any thread with the
// interpreter lock held: module-runtime threads take it through
// InterpreterAccess first (runtime/interpreter_access.h), and keep it while the
// result lives.
PendingException exception_for_error(const client::SdkError& error);

// Raises the exception of an SdkError as the current Python error (lock held).
void raise_sdk_error(const client::SdkError& error) noexcept;

// The internal-fault exception (derives from BaseException, not an attribute of
// the module); made on first use. Null message: a fixed generic text.
PyObject* internal_fault_class() noexcept;
void raise_internal_fault(const char* message) noexcept;

}  // namespace nuv::python
