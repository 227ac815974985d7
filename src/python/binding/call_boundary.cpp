/*
 * Turns the C++ exception being handled into a pending Python error by rethrowing it and catching
 * it by type, with the most specific types first.
 */
#include "python/binding/call_boundary.h"

#include <exception>
#include <new>

#include "client/error.h"
#include "python/error.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::python {

void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (const PyErrorSet&) {
    // PyErrorSet implies a pending error; if none is set, an internal fault is raised so that the
    // caller's nullptr always comes with an error.
    if (PyErr_Occurred() == nullptr) raise_internal_fault("a Python error was reported but none was set");
  } catch (const client::SdkError& error) {
    raise_sdk_error(error);
  } catch (const client::InternalFault& fault) {
    raise_internal_fault(fault.message().c_str());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc is caught before std::exception, which it derives from, so it becomes
    // MemoryError rather than an internal fault.
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_internal_fault(error.what());
  } catch (...) {
    raise_internal_fault(nullptr);
  }
}

}  // namespace nuv::python
