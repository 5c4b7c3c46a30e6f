/*
 * Gets memory below 4 GiB from mmap and hands every protection change to the system with a
 * per-process key. Any mapping that would end above 4 GiB is given back.
 */
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "editor/low_arena.h"

namespace standin {

void* AllocateLow(size_t bytes) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT) && UINTPTR_MAX > 0xFFFFFFFFu
    flags |= MAP_32BIT;
#endif
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Also covers builds without MAP_32BIT, where mmap may place the block anywhere.
    if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)) + bytes > 0xFFFFFFFFull) {
        munmap(block, bytes);
        return nullptr;
    }
    return block;
}

void FreeLow(void* block, size_t bytes) { munmap(block, bytes); }

uint64_t LowProtectionKey() {
    static const uint64_t key = [] {
        uint64_t drawn = 0;
        // A fallback drawn from the process id when getrandom fails.
        if (getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) drawn = 0x5EED5EED5EED5EEDull ^ static_cast<uint64_t>(getpid());
        return drawn | 1;  // never 0, the fourth argument of any other call
    }();
    return key;
}

void ProtectLow(void* block, size_t bytes, LowAccess access) {
    const int protection = access == LowAccess::kNone ? PROT_NONE : access == LowAccess::kRead ? PROT_READ : PROT_READ | PROT_WRITE;
    // A raw system call, so the key reaches the kernel as the fourth argument, which the libc
    // mprotect wrapper does not take.
    syscall(SYS_mprotect, block, bytes, protection, LowProtectionKey());
}

size_t PageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace standin
