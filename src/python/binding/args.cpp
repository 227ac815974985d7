/*
 * Binds Python arguments to named parameters and converts values to C++ types. Both bind_arguments
 * overloads copy positional values into the output slots first. They then place each keyword by
 * name, and finish checks the required slots and maps None to absent for None-default parameters.
 * A conversion either returns its value or leaves a Python error set and throws.
 * raise_argument_error rewrites a pending TypeError so it names the argument; any other pending
 * error passes unchanged. Message text is built with std::string helpers, and they fall back
 * rather than raise when a type's name cannot be read.
 */
#include "python/binding/args.h"

#include <climits>
#include <cstring>
#include <string>

#include "python/binding/numpy_api.h"

namespace nuv::python {
namespace {

// PyType_GetName gives the short name; if it or the UTF-8 read fails, the error is cleared and
// tp_name is used instead, so building a message never raises.
std::string type_name(PyObject* value) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(value)));
  if (!name) {
    PyErr_Clear();
    return Py_TYPE(value)->tp_name;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return Py_TYPE(value)->tp_name;
  }
  return std::string(text, static_cast<size_t>(size));
}

[[noreturn]] void raise_type_error(const std::string& message) { raise(PyExc_TypeError, message.c_str()); }

std::string quoted_list(const std::string* names, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // The separator depends on the position: three names give 'a', 'b', and 'c'; two give 'a' and
    // 'b'; one gives just 'a'.
    if (i > 0) text += (i + 1 == count) ? (count > 2 ? ", and " : " and ") : ", ";
    text += "'" + names[i] + "'";
  }
  return text;
}

// Returns one past the last Required parameter, not how many are Required: for [Required, Value,
// Required] it is 3, and for [Required, None] it is 1.
size_t required_count(const Parameter* params, size_t count) {
  size_t required = 0;
  for (size_t i = 0; i < count; ++i) {
    if (params[i].fallback == Fallback::Required) required = i + 1;
  }
  return required;
}

[[noreturn]] void raise_too_many_positional(const char* function, const Parameter* params, size_t count,
                                            Py_ssize_t given) {
  const size_t required = required_count(params, count);
  std::string text = std::string(function) + " takes ";
  // With two parameters that are both required and three given: "f takes 2 positional arguments
  // but 3 were given". With three parameters of which the first is required: "from 1 to 3
  // positional arguments".
  if (count == 0) {
    text += "no arguments";
  } else if (required == count) {
    text += std::to_string(count) + " positional argument" + (count == 1 ? "" : "s");
  } else {
    text += "from " + std::to_string(required) + " to " + std::to_string(count) + " positional arguments";
  }
  text += " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  raise_type_error(text);
}

// Places one keyword value; unknown or doubled names are errors.
void place_keyword(const char* function, const Parameter* params, size_t count, PyObject* key, PyObject* value,
                   PyObject** out) {
  // Names are matched by a linear ASCII comparison. A slot already filled, whether positionally or
  // by an earlier keyword, gives the "multiple values" error.
  for (size_t i = 0; i < count; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) {
      if (out[i] != nullptr) {
        raise_type_error(std::string(function) + " got multiple values for argument '" + params[i].name + "'");
      }
      out[i] = value;
      return;
    }
  }
  // An unknown key is turned to text for the message; if that fails, its own Python error
  // propagates.
  PyRef repr = PyRef::checked(PyObject_Str(key));
  const char* name = PyUnicode_AsUTF8(repr.get());
  if (name == nullptr) throw_python_error();
  raise_type_error(std::string(function) + " got an unexpected keyword argument '" + name + "'");
}

// Checks required parameters and turns None into absent where the default is None.
void finish(const char* function, const Parameter* params, size_t count, PyObject** out) {
  // The array holds at most 8 names; further missing parameters are neither listed nor counted, so
  // the count in the message stops at 8.
  std::string missing[8];
  size_t missing_count = 0;
  for (size_t i = 0; i < count; ++i) {
    if (out[i] == nullptr && params[i].fallback == Fallback::Required && missing_count < 8) {
      missing[missing_count++] = params[i].name;
    }
    // A None passed to a Fallback::None parameter becomes nullptr, the same as absent; a
    // Fallback::Value parameter keeps None as a real value.
    if (out[i] == Py_None && params[i].fallback == Fallback::None) out[i] = nullptr;
  }
  if (missing_count > 0) {
    raise_type_error(std::string(function) + " missing " + std::to_string(missing_count) + " required argument" +
                     (missing_count == 1 ? "" : "s") + ": " + quoted_list(missing, missing_count));
  }
}

// The name is not used, so every range failure carries the same fixed OverflowError text.
[[noreturn]] void raise_out_of_range(const char* name) {
  (void)name;
  raise(PyExc_OverflowError, "out of range integral type conversion attempted");
}

long to_long(PyObject* value, const char* name) {
  // PyLong_AsLong returns -1 both for the value -1 and on error; PyErr_Occurred tells the two
  // apart.
  const long result = PyLong_AsLong(value);
  if (result == -1 && PyErr_Occurred() != nullptr) raise_argument_error(name);
  return result;
}

}  // namespace

void bind_arguments(const char* function, const Parameter* params, size_t count, PyObject* const* args,
                    Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // Surplus positional arguments are rejected before copying, because out has only count slots.
  if (nargs > static_cast<Py_ssize_t>(count)) raise_too_many_positional(function, params, count, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      // In a vectorcall, keyword values follow the positional ones in args, so keyword k sits at
      // nargs + k.
      place_keyword(function, params, count, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out);
    }
  }
  finish(function, params, count, out);
}

void bind_arguments(const char* function, const Parameter* params, size_t count, PyObject* args, PyObject* kwargs,
                    PyObject** out) {
  // A null args tuple is treated as no positional arguments.
  const Py_ssize_t nargs = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
  if (nargs > static_cast<Py_ssize_t>(count)) raise_too_many_positional(function, params, count, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value) != 0) place_keyword(function, params, count, key, value, out);
  }
  finish(function, params, count, out);
}

void raise_argument_error(const char* name) {
  // If no error is pending, SystemError is raised so that a throw never happens without an error
  // set.
  if (PyErr_Occurred() == nullptr) raise(PyExc_SystemError, "argument conversion failed without an error");
  // Errors other than TypeError, such as OverflowError, are rethrown unchanged.
  if (PyErr_ExceptionMatches(PyExc_TypeError) == 0) throw_python_error();
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Normalising turns the value into an exception instance, whose str is the original message. For
  // example, "argument 'config': 'int' object cannot be cast as 'AudioConfig'".
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // These PyRefs own the fetched references and release them as the throw leaves the function.
  [[maybe_unused]] PyRef owned_type = PyRef::steal(type);  // released on the way out
  PyRef owned_value = PyRef::steal(value);
  [[maybe_unused]] PyRef owned_traceback = PyRef::steal(traceback);
  PyRef text = PyRef::checked(PyObject_Str(owned_value.get()));
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
  throw_python_error();
}

void raise_cast_error(PyObject* value, const char* expected, const char* name) {
  const std::string message = "'" + type_name(value) + "' object cannot be cast as '" + expected + "'";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  raise_argument_error(name);
}

uint32_t to_u32(PyObject* value, const char* name) {
  const long result = to_long(value, name);
  // Negative values and values above UINT32_MAX, such as 4294967296, raise OverflowError.
  if (result < 0 || static_cast<unsigned long>(result) > UINT32_MAX) raise_out_of_range(name);
  return static_cast<uint32_t>(result);
}

int32_t to_i32(PyObject* value, const char* name) {
  const long result = to_long(value, name);
  if (result < INT32_MIN || result > INT32_MAX) raise_out_of_range(name);
  return static_cast<int32_t>(result);
}

uint64_t to_usize(PyObject* value, const char* name) {
  // PyNumber_Index accepts only integers and objects with __index__; a float fails with TypeError
  // and is reported under the argument name.
  PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) raise_argument_error(name);
  const unsigned long long result = PyLong_AsUnsignedLongLong(index.get());
  // A negative integer makes PyLong_AsUnsignedLongLong raise OverflowError, which passes on
  // unchanged.
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) raise_argument_error(name);
  return static_cast<uint64_t>(result);
}

bool to_flag(PyObject* value, const char* name) {
  // Only Python's bool or NumPy's boolean scalar is accepted; an int such as 1 gets the cast
  // error.
  if (PyBool_Check(value)) return value == Py_True;
  if (PyObject_TypeCheck(value, &PyBoolArrType_Type)) return PyArrayScalar_VAL(value, Bool) != 0;
  raise_cast_error(value, "bool", name);
}

std::string to_text(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) raise_cast_error(value, "str", name);
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) throw_python_error();  // a lone surrogate: UnicodeEncodeError unchanged
  return std::string(text, static_cast<size_t>(size));
}

double to_float(PyObject* value, const char* name) {
  // An exact float is read directly; subclasses and other numbers go through PyFloat_AsDouble,
  // where -1.0 plus a pending error means failure.
  if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
  const double result = PyFloat_AsDouble(value);
  if (result == -1.0 && PyErr_Occurred() != nullptr) raise_argument_error(name);
  return result;
}

PyObject* to_instance(PyObject* value, PyTypeObject* type, const char* name) {
  // The type must match exactly, so subclasses are refused. The message uses the text after the
  // last dot, so "nuv_sdk.Analyzer" shows as "Analyzer".
  if (Py_TYPE(value) == type) return value;
  const char* expected = strrchr(type->tp_name, '.');
  raise_cast_error(value, expected != nullptr ? expected + 1 : type->tp_name, name);
}

}  // namespace nuv::python
