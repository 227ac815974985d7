/*
 * Builds the parameter enum classes at run time from an EnumClass description. make_enum_type
 * creates a heap type whose instances hold a pointer to the description and a one-byte value. It
 * allocates one instance per listed member, stores each as a class attribute, and then marks the
 * type immutable. repr, int() and == / != all work from that byte, and hashing is switched off.
 * read_enum checks an argument against a given type and returns its byte.
 */
#include "python/parameter_enum.h"

#include <string>

#include "python/binding/args.h"
#include "python/binding/call_boundary.h"
#include "python/binding/heap_type.h"

namespace nuv::python {
namespace {

// description points at the static EnumClass the member was made from; it must outlive every
// member because repr reads names through it.
struct EnumObject {
  PyObject_HEAD const EnumClass* description;
  uint8_t value;
};

EnumObject* as_enum(PyObject* self) { return reinterpret_cast<EnumObject*>(self); }

// Linear search for the member's name; "?" is returned only if no listed member has the value,
// which does not happen for members made by make_enum_type.
const char* member_name(const EnumObject* member) {
  for (size_t i = 0; i < member->description->member_count; ++i) {
    if (member->description->members[i].value == member->value) return member->description->members[i].name;
  }
  return "?";
}

PyObject* enum_repr(PyObject* self) {
  return guarded([&] {
    const char* qualified = as_enum(self)->description->qualified_name;
    // Skips the "nuv_sdk." prefix: sizeof counts the terminator, hence the -1. For example,
    // "nuv_sdk.VadParameter" with value 1 gives "VadParameter.Sensitivity".
    const std::string text = std::string(qualified + sizeof("nuv_sdk.") - 1) + "." + member_name(as_enum(self));
    return PyUnicode_FromString(text.c_str());
  });
}

PyObject* enum_int(PyObject* self) { return PyLong_FromLong(as_enum(self)->value); }

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
  return guarded([&]() -> PyObject* {
    // Only == and != are supported; ordering comparisons return NotImplemented.
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    if (Py_TYPE(other) == Py_TYPE(self)) {
      const bool equal = as_enum(other)->value == as_enum(self)->value;
      return PyBool_FromLong((op == Py_EQ) == equal ? 1 : 0);
    }
    // Accepts int and anything else with __index__. For example, VadParameter.Sensitivity == 1
    // compares 1 with 1 and gives True, while 1.0 is not an index and gets NotImplemented. A
    // member of the other enum class also lands here, because these types set nb_int but not
    // nb_index.
    if (PyIndex_Check(other) == 0) Py_RETURN_NOTIMPLEMENTED;
    PyRef integer = PyRef::steal(PyNumber_Index(other));
    if (!integer) {
      // If __index__ raises, its error is dropped and the comparison is declined instead of
      // propagated.
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    PyRef own = PyRef::checked(PyLong_FromLong(as_enum(self)->value));
    return PyObject_RichCompare(integer.get(), own.get(), op);
  });
}

// Reads the type before freeing self; instances of heap types own a reference to their type, which
// is released after the memory.
void enum_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace

PyTypeObject* make_enum_type(const EnumClass& description) {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(description.doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(enum_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(enum_repr)},
      {Py_tp_richcompare, reinterpret_cast<void*>(enum_richcompare)},
      {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
      {Py_nb_int, reinterpret_cast<void*>(enum_int)},
      {0, nullptr},
  };
  // Made mutable first so the members can be added, then frozen.
  PyType_Spec spec{description.qualified_name, static_cast<int>(sizeof(EnumObject)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  // make_type gives a new reference; owned takes it, so an exception while adding members releases
  // the half-built type.
  PyTypeObject* type = make_type(spec);
  PyRef owned = PyRef::steal(reinterpret_cast<PyObject*>(type));
  for (size_t i = 0; i < description.member_count; ++i) {
    PyRef member = PyRef::checked(type->tp_alloc(type, 0));
    as_enum(member.get())->description = &description;
    as_enum(member.get())->value = description.members[i].value;
    // Setting class attributes must happen before the type is flagged immutable below, or the
    // assignment would be refused.
    if (PyObject_SetAttrString(owned.get(), description.members[i].name, member.get()) != 0) throw_python_error();
  }
  type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  // PyType_Modified is called because tp_flags was changed directly, so CPython's cached
  // information about the type is refreshed.
  PyType_Modified(type);
  return reinterpret_cast<PyTypeObject*>(owned.release());
}

uint8_t read_enum(PyObject* value, PyTypeObject* type, const char* name) {
  return as_enum(to_instance(value, type, name))->value;
}

}  // namespace nuv::python
