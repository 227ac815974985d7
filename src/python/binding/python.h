#pragma once

// The one place the interpreter's headers are included (they must come first).
#define PY_SSIZE_T_CLEAN
#include <Python.h>
