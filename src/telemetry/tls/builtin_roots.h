#pragma once

// The public root certificates compiled into the library, one PEM certificate
// per entry. The definition is generated at configure time from the Mozilla set
// of Debian's ca-certificates (cmake/builtin_roots.cmake).

#include <cstddef>

namespace nuv::tls {

extern const char* const kBuiltinRoots[];
extern const size_t kBuiltinRootCount;

}  // namespace nuv::tls
