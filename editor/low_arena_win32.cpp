/*
 * Gets memory below 4 GiB from VirtualAlloc: first anywhere, and otherwise by asking for fixed
 * addresses from 0x10000000 upward. Protection maps LowAccess onto page flags; no key is passed,
 * so LowProtectionKey answers 0.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "editor/low_arena.h"

namespace standin {
namespace {

constexpr uintptr_t kLowest = 0x10000000;
constexpr uintptr_t kLimit = 0xFFFFFFFF;
constexpr uintptr_t kGranule = 0x10000;

bool FitsBelowLimit(const void* block, size_t bytes) {
    return reinterpret_cast<uintptr_t>(block) + bytes <= kLimit;
}

}  // namespace

void* AllocateLow(size_t bytes) {
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block != nullptr && FitsBelowLimit(block, bytes)) return block;
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
    // Ask for addresses below 4 GiB one allocation granule at a time.
    static uintptr_t next = kLowest;
    // Rounded up to whole 64 KiB granules; e.g. 100000 bytes take 131072.
    const uintptr_t span = (bytes + kGranule - 1) / kGranule * kGranule;
    for (uintptr_t tried = 0; tried < kLimit - kLowest; tried += kGranule) {
        // Wraps to the lowest address when the span would pass 4 GiB.
        if (next + span > kLimit) next = kLowest;
        block = VirtualAlloc(reinterpret_cast<void*>(next), bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        // Advances even when the address was taken, so the next attempt tries new addresses.
        next += span;
        if (block != nullptr) return block;
    }
    return nullptr;
}

// MEM_RELEASE requires a size of 0, so the size is ignored.
void FreeLow(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }

void ProtectLow(void* block, size_t bytes, LowAccess access) {
    DWORD was = 0;
    VirtualProtect(block, bytes,
                   access == LowAccess::kNone ? PAGE_NOACCESS : access == LowAccess::kRead ? PAGE_READONLY : PAGE_READWRITE, &was);
}

uint64_t LowProtectionKey() { return 0; }

size_t PageBytes() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

}  // namespace standin
