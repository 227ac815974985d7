#pragma once

// Every function, method and slot of the module runs its body through one of
// these: a C++ failure never crosses into the interpreter. Python errors pass as
// they are, SdkError becomes its exception class, an internal fault or any other
// C++ failure the internal-fault exception, and lack of memory MemoryError. The
// one unwind that passes is the interpreter ending the thread (gil.h), which is
// why these are not noexcept.

#include <cxxabi.h>

#include <type_traits>

#include "python/binding/py_ref.h"

namespace nuv::python {

// Sets the Python error for the exception being handled; call only in a catch.
void set_error_from_current_exception() noexcept;

// For bodies returning a new reference (PyObject*) or a PyRef.
template <class F>
PyObject* guarded(F&& body) {
  try {
    if constexpr (std::is_same_v<decltype(body()), PyRef>) {
      return body().release();
    } else {
      return body();
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

// For slots returning 0 on success and -1 on failure (setters, tp_init).
template <class F>
int guarded_status(F&& body) {
  try {
    body();
    return 0;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return -1;
  }
}

}  // namespace nuv::python
