#pragma once

// The parameter enums (ProcessorParameter, VadParameter): final classes without
// a constructor whose members are made once as class attributes. A member
// converts to int, compares equal to a member or integer of the same value,
// and is not hashable.

#include <cstddef>
#include <cstdint>

#include "python/binding/py_ref.h"

namespace nuv::python {

struct EnumMember {
  const char* name;
  uint8_t value;
};

struct EnumClass {
  const char* qualified_name;  // "nuv_sdk.<Name>"
  const char* doc;
  const EnumMember* members;
  size_t member_count;
};

// Makes the class with its members; throws PyErrorSet.
PyTypeObject* make_enum_type(const EnumClass& description);

// The value of a member of `type`; TypeError naming `name` for anything else.
uint8_t read_enum(PyObject* value, PyTypeObject* type, const char* name);

}  // namespace nuv::python
