#pragma once

namespace nuv::python {

// Issues `message` as a DeprecationWarning: imports `warnings` at the moment of
// the call and calls warnings.warn(message, DeprecationWarning). When the
// warning filters turn it into an error, that error is set and PyErrorSet
// thrown, so the calling method does nothing else.
void warn_deprecated(const char* message);

}  // namespace nuv::python
