#pragma once
// The gate every call into a Windows DLL passes, on the 32-bit build: the call is made with
// known values in the registers the callee must keep, and on return the gate checks the
// calling convention: the stack pointer where the convention leaves it, ebx, esi, edi and
// ebp kept, the direction flag clear. A breach is recorded, named after the call, and the
// caller's own frame is put back, so the program goes on to report it.

#include <cstdint>
#include <string>
#include <vector>

namespace standin::pe {

enum class Convention { kCdecl, kStdcall };  // the caller pops the arguments, or the callee

// Calls `target` with `count` 32-bit argument slots, first argument first; answers eax.
uint32_t GatedCall(const void* target, const uint32_t* args, uint32_t count, Convention convention, const char* what);

// Every breach since the last Clear, one line each ("QuorlaExtensionInvoke: ebx not kept").
std::vector<std::string>& GateBreaches();

}  // namespace standin::pe
