#pragma once

#include "tensor_engine/fatal_error.h"

namespace nuv {

// Holds an arena's in-use flag for one operation. The flag is not a lock (an
// arena belongs to one thread): it turns a nested use of the same arena into a
// fatal error. The flag is cleared on every exit, including a fatal error, so
// tensors unwinding out of a failed operation can still be given back.
class ArenaUse {
 public:
  ArenaUse(bool& in_use, const char* busy_message) : in_use_(in_use) {
    if (in_use_) fatal(busy_message);
    in_use_ = true;
  }
  ~ArenaUse() { in_use_ = false; }
  ArenaUse(const ArenaUse&) = delete;
  ArenaUse& operator=(const ArenaUse&) = delete;

 private:
  bool& in_use_;
};

}  // namespace nuv
