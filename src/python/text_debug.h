#pragma once

#include <string>

namespace nuv::python {

// A text in debug notation, as the module's representations show identifiers:
// in double quotes; backslash before '"' and '\'; \t \r \n \0; \u{hex} for any
// other character that is not printable or is a combining mark. Takes valid
// UTF-8; needs the interpreter lock (character properties come from the
// interpreter's Unicode database).
std::string debug_text(const std::string& utf8);

}  // namespace nuv::python
