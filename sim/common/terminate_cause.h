#pragma once
// Why std::terminate was called: an allocation that failed where no exception may pass (a
// library's destructor, a plug-in's own frames) is a lack of memory to be said as one, not
// an abort.

#include <exception>
#include <new>

namespace sim {

// Whether the exception that ends the program is std::bad_alloc; for a terminate handler.
inline bool TerminatingForWantOfMemory() {
    const std::exception_ptr exception = std::current_exception();
    if (!exception) return false;
    try {
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace sim
