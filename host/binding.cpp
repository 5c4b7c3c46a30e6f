#include "host/binding.h"

namespace regionflags::host {

constinit HostBinding gHostBinding{};

platform::ModuleHandle GetHostModule() {
    HostModule& module = gHostBinding.module;
    if (module.fetched.load(std::memory_order_acquire) == 0) {
        module.handle.store(platform::GetModuleHandleA(nullptr), std::memory_order_relaxed);
        module.fetched.store(1, std::memory_order_release);
    }
    return module.handle.load(std::memory_order_relaxed);
}

uintptr_t ResolveHostEntryPoint(EntryPointSlot& slot, const char* name) {
    const auto found = reinterpret_cast<uintptr_t>(platform::GetProcAddress(GetHostModule(), name));
    // The address first, then the flag, released: a caller on another thread that sees the
    // flag set reads the address after it (acquire) and finds it in place. Set the flag
    // first and such a caller could read a still-zero address and take the editor to lack
    // a service it has; two first calls at once merely store the same address twice.
    slot.address.store(found, std::memory_order_relaxed);
    slot.resolved.store(1, std::memory_order_release);
    return found;
}

}  // namespace regionflags::host
