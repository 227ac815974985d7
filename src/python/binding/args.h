#pragma once

// The module's one argument-conversion rule: binding positional and keyword
// arguments to named parameters, and converting each value with the parameter's
// name in the error. Every conversion either returns the value or sets a Python
// error and throws PyErrorSet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "python/binding/py_ref.h"

namespace nuv::python {

enum class Fallback : uint8_t {
  Required,  // missing is an error
  None,      // default None: absent, and None given, both bind to nullptr
  Value,     // a default that is not None: absent binds to nullptr, None is a value
};

struct Parameter {
  const char* name;
  Fallback fallback;
};

// Binds vectorcall arguments; `function` is the name shown in errors, e.g.
// "Processor.process()". Values are borrowed; absent ones are nullptr.
void bind_arguments(const char* function, const Parameter* params, size_t count, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
// The same for a tuple and a keyword dict (constructors).
void bind_arguments(const char* function, const Parameter* params, size_t count, PyObject* args, PyObject* kwargs,
                    PyObject** out);

// A METH_FASTCALL (| METH_KEYWORDS) function as the PyCFunction a PyMethodDef holds.
template <class F>
PyCFunction as_cfunction(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <size_t N>
struct Signature {
  const char* function;
  std::array<Parameter, N> params;

  std::array<PyObject*, N> bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
    std::array<PyObject*, N> out{};
    bind_arguments(function, params.data(), N, args, nargs, kwnames, out.data());
    return out;
  }
  std::array<PyObject*, N> bind(PyObject* args, PyObject* kwargs) const {
    std::array<PyObject*, N> out{};
    bind_arguments(function, params.data(), N, args, kwargs, out.data());
    return out;
  }
};

// Re-raises a pending TypeError as TypeError "argument '<name>': <message>";
// any other pending error passes unchanged. Always throws PyErrorSet.
[[noreturn]] void raise_argument_error(const char* name);
// Sets the conversion error "'<type>' object cannot be cast as '<expected>'"
// for `value`, prefixed with the argument name, and throws.
[[noreturn]] void raise_cast_error(PyObject* value, const char* expected, const char* name);

// Integers: any object the interpreter turns into a C long; outside the range
// is OverflowError "out of range integral type conversion attempted".
uint32_t to_u32(PyObject* value, const char* name);
int32_t to_i32(PyObject* value, const char* name);
// Pointer-sized unsigned: the interpreter's own unsigned 64-bit conversion.
uint64_t to_usize(PyObject* value, const char* name);
// A flag: bool or NumPy's boolean scalar, nothing else.
bool to_flag(PyObject* value, const char* name);
// Text: str only, read with its length so an embedded NUL is kept.
std::string to_text(PyObject* value, const char* name);
// A float: a Python float unchanged, anything else through float conversion.
double to_float(PyObject* value, const char* name);
// An instance of exactly `type` (the module's types are final).
PyObject* to_instance(PyObject* value, PyTypeObject* type, const char* name);

}  // namespace nuv::python
