/*
 * Builds a score as frames in one low block and serves the walk services straight from it, for
 * measuring the module's own cost. BuildScore allocates the block and writes every frame, and it
 * and ServeWalk both set the file-level score that LoadTGF reads. FrameAt is the one address rule,
 * used both while filling and while serving. Every service adds one to the shared EditorCalls
 * counter and answers 1, except LoadTGF, which answers a frame's address with no copy.
 */
#include "in_place_editor.h"

#include <cstdlib>

#include "editor/low_arena.h"
#include "editor/serving_platform.h"

namespace bench {
namespace {

using namespace regionflags::host;

// The score LoadTGF serves from, set by BuildScore and again by ServeWalk; LoadTGF dereferences
// it, so one of them must run before a walk.
const InPlaceScore* gScore = nullptr;
bool gReuseFrames = false;

extern "C" {
// The comma expressions count the call and then answer 1.
MassEditHandle QL_CALL StartMassEdit(const void*, uint32_t, uint32_t) { return ++EditorCalls().calls, 1; }
int16_t QL_CALL MassEditProgress(MassEditHandle, int16_t, int16_t, int16_t, int16_t, uint32_t) {
    return ++EditorCalls().calls, 1;
}
int16_t QL_CALL EndMassEdit(MassEditHandle, int16_t, uint32_t) { return ++EditorCalls().calls, 1; }
int16_t QL_CALL GetShowLayer(int16_t, uint32_t) { return ++EditorCalls().calls, 1; }
void* QL_CALL LoadTGF(uint16_t, int16_t staff, int16_t measure, int16_t layer, int16_t, uint32_t) {
    ++EditorCalls().calls;
    // Folds staff and measure into 1..8, e.g. staff 11 becomes 1 + 10 % 8 = 3. The folded number
    // is never larger than the original, so it stays inside the score.
    if (gReuseFrames) return FrameAt(*gScore, 1 + (staff - 1) % 8, 1 + (measure - 1) % 8, layer);
    return FrameAt(*gScore, staff, measure, layer);
}
int16_t QL_CALL SaveTGF(void*, uint32_t) { return ++EditorCalls().calls, 1; }
int16_t QL_CALL FreeTGF(void*, uint32_t) { return ++EditorCalls().calls, 1; }
}


}  // namespace

CallCounts& EditorCalls() {
    static CallCounts counts;
    return counts;
}

InPlaceScore& BuildScore(int staves, int measures, int entriesPerFrame) {
    auto* score = new InPlaceScore{staves, measures, entriesPerFrame, nullptr, 0, 0};
    // Header, a 4-byte word and the entries, rounded up to a multiple of 64 so each frame starts
    // on its own 64-byte boundary; e.g. 100 bytes become 128.
    score->frameStride = (kFrameHeaderSize + 4 + size_t(entriesPerFrame) * kEntrySize + 63) & ~size_t{63};
    // One frame for each staff, measure and each of the four layers.
    const size_t bytes = score->frameStride * size_t(staves) * size_t(measures) * 4;
    void* block = standin::AllocateLow(bytes);
    if (block == nullptr) std::abort();
    score->block = static_cast<uint8_t*>(block);
    // Counts entries across the whole score, so note counts run 1, 2, 3, 4, 5, 1, ... from frame
    // to frame rather than restarting in each frame.
    uint32_t k = 0;
    for (int m = 1; m <= measures; ++m)
        for (int s = 1; s <= staves; ++s)
            for (int layer = 0; layer < 4; ++layer) {
                uint8_t* frame = FrameAt(*score, s, m, layer);
                uint8_t* entries = frame + kFrameHeaderSize + 4;
                // The entries' address is stored as 32 bits, which is why the block must come from
                // AllocateLow, below 4 GiB.
                StoreU32(frame + kFrameEntriesOffset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entries)));
                StoreU16(frame + kFrameEntryCountOffset, static_cast<uint16_t>(entriesPerFrame));
                for (int e = 0; e < entriesPerFrame; ++e, ++k) {
                    uint8_t* entry = entries + size_t(e) * kEntrySize;
                    StoreU16(entry + kEntryNoteCountOffset, static_cast<uint16_t>(1 + k % 5));
                    StoreU32(entry + kEntryPositionOffset, static_cast<uint32_t>(e * 512));
                    score->notes += 1 + k % 5;
                }
            }
    gScore = score;
    return *score;
}

uint8_t* FrameAt(const InPlaceScore& score, int staff, int measure, int layer) {
    // Measure-major, then staff, then layer, the same order BuildScore fills in, so a walk by
    // measure reads the block front to back; e.g. with 20 staves, staff 2, measure 3, layer 1 is
    // frame ((2 * 20) + 1) * 4 + 1 = 165.
    const size_t index = (size_t(measure - 1) * size_t(score.staves) + size_t(staff - 1)) * 4 + size_t(layer);
    return score.block + index * score.frameStride;
}

void ServeWalk(const InPlaceScore& score, bool reuseFrames) {
    gScore = &score;
    gReuseFrames = reuseFrames;
    standin::ServeServices({.LoadTGF = LoadTGF,
                            .SaveTGF = SaveTGF,
                            .FreeTGF = FreeTGF,
                            .StartMassEdit = StartMassEdit,
                            .EndMassEdit = EndMassEdit,
                            .MassEditProgress = MassEditProgress,
                            .GetShowLayer = GetShowLayer});
}

ERegion Region(int startMeasure, int startStaff, int endMeasure, int endStaff) {
    ERegion region{};
    StoreU16(region.bytes + kRegionStartStaffOffset, static_cast<uint16_t>(startStaff));
    StoreU16(region.bytes + kRegionStartMeasureOffset, static_cast<uint16_t>(startMeasure));
    StoreU32(region.bytes + kRegionStartPositionOffset, 0);
    StoreU16(region.bytes + kRegionEndStaffOffset, static_cast<uint16_t>(endStaff));
    StoreU16(region.bytes + kRegionEndMeasureOffset, static_cast<uint16_t>(endMeasure));
    // The largest positive 32-bit value, beyond any entry position written here.
    StoreU32(region.bytes + kRegionEndPositionOffset, 0x7FFFFFFF);
    return region;
}

}  // namespace bench
