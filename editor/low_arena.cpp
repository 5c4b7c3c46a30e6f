/*
 * Lends blocks from chunks below 4 GiB by moving a cursor forward, with a red zone in front of
 * every block and room kept for one after the last. Under AddressSanitizer a chunk starts poisoned
 * and only the lent bytes are unpoisoned. Return and Reset move the cursor back to the first
 * chunk, and chunks are kept until destruction.
 */
#include "editor/low_arena.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define STANDIN_ASAN 1
#endif

#if defined(STANDIN_ASAN)
#include <sanitizer/asan_interface.h>
#define STANDIN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define STANDIN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define STANDIN_POISON(p, n) ((void)(p), (void)(n))
#define STANDIN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace standin {
namespace {

constexpr size_t kChunkBytes = size_t{16} << 20;
constexpr size_t kRedZone = 64;  // between blocks, never lent
constexpr size_t kAlignment = 16;

size_t Aligned(size_t bytes) { return (bytes + kAlignment - 1) & ~(kAlignment - 1); }

}  // namespace

LowArena::~LowArena() {
    for (const Chunk& chunk : chunks_) {
        STANDIN_UNPOISON(chunk.base, chunk.bytes);
        FreeLow(chunk.base, chunk.bytes);
    }
}

uint8_t* LowArena::Lend(size_t bytes) {
    // Zero bytes count as one, so every block gets its own address; e.g. 100 bytes give 64 + 112 =
    // 176.
    const size_t span = kRedZone + Aligned(bytes == 0 ? 1 : bytes);
    // Room for a trailing red zone is kept too.
    while (chunk_ < chunks_.size() && used_ + span + kRedZone > chunks_[chunk_].bytes) {
        ++chunk_;
        used_ = 0;
    }
    if (chunk_ == chunks_.size()) {
        // A block larger than a standard chunk gets a chunk of its own size.
        const size_t size = span + kRedZone > kChunkBytes ? span + kRedZone : kChunkBytes;
        auto* base = static_cast<uint8_t*>(AllocateLow(size));
        if (base == nullptr) return nullptr;
        STANDIN_POISON(base, size);
        chunks_.push_back({base, size, 0});
        used_ = 0;
    }
    uint8_t* block = chunks_[chunk_].base + used_ + kRedZone;
    used_ += span;
    if (used_ > chunks_[chunk_].reached) chunks_[chunk_].reached = used_;
    ++outstanding_;
    STANDIN_UNPOISON(block, bytes);
    return block;
}

void LowArena::Return(uint8_t* block, size_t bytes) {
    STANDIN_POISON(block, bytes);
    // The count is checked first, so extra returns never wrap it below zero.
    if (outstanding_ > 0 && --outstanding_ == 0 && reuse_ == Reuse::kWhenAllReturned) {
        chunk_ = 0;
        used_ = 0;
    }
}

void LowArena::Reset() {
    for (Chunk& chunk : chunks_) {
        // Only the part lent since the last Reset needs poisoning again.
        STANDIN_POISON(chunk.base, chunk.reached);
        chunk.reached = 0;
    }
    outstanding_ = 0;
    chunk_ = 0;
    used_ = 0;
}

}  // namespace standin
