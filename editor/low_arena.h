#pragma once
// Memory for the records the editor lends: below 4 GiB, since the editor's records hold
// 32-bit addresses and a 64-bit stand-in must keep them there as the 32-bit editor does.
// Blocks are lent from large chunks without a system call each; once every block lent has
// come back, lending starts again at the front, so a walk that holds one frame at a time
// reuses the same few pages. Under AddressSanitizer only the bytes actually lent are
// accessible: a byte outside a block, or in a block returned, is reported.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

// A span of memory below 4 GiB straight from the system; nullptr when none is to be had.
void* AllocateLow(size_t bytes);
void FreeLow(void* block, size_t bytes);
// From now on no access at all, reads only, or reads and writes again.
enum class LowAccess { kNone, kRead, kReadWrite };
void ProtectLow(void* block, size_t bytes, LowAccess access = LowAccess::kNone);
size_t PageBytes();  // the system's page, the unit of ProtectLow
// Drawn once per process and passed with every ProtectLow as the system call's unused
// fourth argument, so that a validator's filter of system calls tells the editor's own
// changes of protection from a plug-in's.
uint64_t LowProtectionKey();

class LowArena {
public:
    // Whether lending starts again at the front once every block has come back, or only at a
    // Reset: without reuse, a block's address is never lent twice, so a plug-in that touches
    // or releases a block it gave back cannot be mistaken for one using a newer block.
    enum class Reuse { kWhenAllReturned, kOnlyAfterReset };

    explicit LowArena(Reuse reuse = Reuse::kWhenAllReturned) : reuse_(reuse) {}
    ~LowArena();
    LowArena(const LowArena&) = delete;
    LowArena& operator=(const LowArena&) = delete;

    uint8_t* Lend(size_t bytes);  // nullptr when no memory below 4 GiB is to be had
    void Return(uint8_t* block, size_t bytes);
    // Every block becomes unusable and lending starts again at the front, also where blocks
    // were never returned.
    void Reset();

private:
    struct Chunk {
        uint8_t* base;
        size_t bytes;
        size_t reached;  // how far blocks were lent since the last Reset
    };
    Reuse reuse_;
    std::vector<Chunk> chunks_;
    size_t chunk_ = 0;  // the chunk being lent from
    size_t used_ = 0;   // its bytes lent so far, red zones included
    size_t outstanding_ = 0;
};

}  // namespace standin
