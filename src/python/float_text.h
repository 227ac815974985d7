#pragma once

#include <string>

namespace nuv::python {

// `value` as the shortest decimal that reads back as the same 32-bit float, never in
// exponent notation ("0", "1", "0.5", 3.4e38 as "34" and 37 zeros), with "NaN", "inf" and
// "-inf".
std::string shortest_float_text(float value);

}  // namespace nuv::python
