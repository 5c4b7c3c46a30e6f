// The region flag walk against an editor whose every answer and record the input decides:
// region bounds (reversed, ending at 32767), command index (also invalid ones), shown
// layers, which progress call cancels, missing services, frames that do not load, and the
// frames themselves (entry counts down to negative, note counts beyond 12 and negative,
// any positions and flags). After every run the harness checks the whole call sequence
// against the walk's rules and every lent frame byte for byte.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "editor/low_arena.h"
#include "editor/serving_platform.h"
#include "editor/walk_model.h"
#include "extension/entry_points.h"
#include "host/records.h"
#include "host/services.h"

namespace {

using namespace regionflags::host;

constexpr int kMostProgressCalls = 256;  // the editor cancels here, so vast regions end quickly
// Bounds each frame's entries, so a frame's allocation stays small.
constexpr int kMostEntries = 24;

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "walk fuzzer: %s\n", what);
    std::abort();
}
void Require(bool holds, const char* what) {
    if (!holds) Fault(what);
}

// One kind per editor service, so the recorded sequence can be replayed in order.
enum class Kind { kStart, kProgress, kEnd, kShowLayer, kLoad, kSave, kFree };

struct Call {
    Kind kind;
    // Each service's arguments, in order, widened so the checker compares them whatever their
    // original types.
    int64_t a = 0, b = 0, c = 0, d = 0, e = 0;  // the arguments, widened
    uint32_t version = 0;
    int64_t answer = 0;
    const void* pointer = nullptr;
};

// header and entries are arena memory lent to the walk. The expected copies are what the frame
// must hold at save and free. expectTouched, from the reference model, decides whether the walk
// must store the frame.
struct LentFrame {
    uint8_t* header;
    uint8_t* entries;
    size_t entryBytes;
    std::vector<uint8_t> expectedHeader, expectedEntries;
    bool expectTouched;
    int saves = 0;
    bool released = false;
};

// Frames are poisoned for AddressSanitizer once returned, and no address is lent twice in a run.
standin::LowArena gArena(standin::LowArena::Reuse::kOnlyAfterReset);

struct Run {
    FuzzedDataProvider* input;
    int16_t command;
    standin::Selection selection;
    ERegion region;
    uint32_t handle;
    bool shown[4];
    // The progress call numbered cancelAt answers 0. Calls are numbered from 1, so 0 never cancels
    // early.
    int cancelAt;
    // Out of 256: a load is refused when a byte drawn from 0 to 255 is below it, so 0 never
    // refuses.
    int nullFrameChance;
    std::vector<Call> calls;
    std::map<const void*, LentFrame> frames;
    int progressCalls = 0;
};
Run* gRun = nullptr;

uint16_t RandomNoteCount(FuzzedDataProvider& in) {
    // Five times in eight the count fits the 12 note slots; otherwise it is 13, 0xFFFF (which
    // reads as -1), or any value.
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: return static_cast<uint16_t>(13);
        case 1: return static_cast<uint16_t>(-1);
        case 2: return in.ConsumeIntegral<uint16_t>();
        default: return in.ConsumeIntegralInRange<uint16_t>(0, 12);
    }
}

int32_t RandomPosition(FuzzedDataProvider& in, const ERegion& region) {
    // Positions one either side of the region's start and end test the boundaries; others are
    // anywhere, or in 0 to 4096.
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: return RegionStartPosition(region) + in.ConsumeIntegralInRange(-1, 1);
        case 1: return RegionEndPosition(region) + in.ConsumeIntegralInRange(-1, 1);
        case 2: return in.ConsumeIntegral<int32_t>();
        default: return in.ConsumeIntegralInRange(0, 4096);
    }
}

void* MakeFrame(int32_t measure) {
    FuzzedDataProvider& in = *gRun->input;
    const bool negative = in.ConsumeIntegralInRange(0, 15) == 0;
    const int16_t real = in.ConsumeIntegralInRange<int16_t>(0, kMostEntries);
    // The header may claim a negative count while only the real entries are allocated, so the walk
    // must not index by a negative count.
    const int16_t entryCount = negative ? in.ConsumeIntegralInRange<int16_t>(-32768, -1) : real;
    LentFrame frame;
    frame.entryBytes = size_t(real) * kEntrySize;
    frame.header = gArena.Lend(kFrameHeaderSize);
    frame.entries = gArena.Lend(frame.entryBytes);
    // If the arena cannot lend, the walk sees a frame that did not load.
    if (frame.header == nullptr || frame.entries == nullptr) return nullptr;
    for (uint32_t k = 0; k < kFrameHeaderSize; ++k) frame.header[k] = in.ConsumeIntegral<uint8_t>();
    // The field has 32 bits, so this relies on the arena's addresses fitting, as EntriesAtAddress
    // requires.
    StoreU32(frame.header + kFrameEntriesOffset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame.entries)));
    // Written over the random header bytes, so the count is the one chosen above.
    StoreU16(frame.header + kFrameEntryCountOffset, static_cast<uint16_t>(entryCount));
    for (int16_t k = 0; k < real; ++k) {
        uint8_t* entry = frame.entries + size_t(k) * kEntrySize;
        for (uint32_t b = 0; b < kEntrySize; ++b) entry[b] = in.ConsumeIntegral<uint8_t>();
        StoreU16(entry + kEntryNoteCountOffset, RandomNoteCount(in));
        // Note count and position overwrite the random entry bytes so that they take the shapes
        // chosen above.
        StoreU32(entry + kEntryPositionOffset, static_cast<uint32_t>(RandomPosition(in, gRun->region)));
    }
    // The copies are taken before the model edits expectedEntries, so the header is expected
    // unchanged and the entries as the model leaves them.
    frame.expectedHeader.assign(frame.header, frame.header + kFrameHeaderSize);
    frame.expectedEntries.assign(frame.entries, frame.entries + frame.entryBytes);
    // The frame as the walk must leave it, by the reference model.
    frame.expectTouched = standin::model::ApplyCommand(gRun->command, gRun->selection, measure,
                                                       frame.expectedEntries.data(), entryCount);
    // The header address is both the value the walk gets and the key by which saves and frees find
    // the frame.
    void* key = frame.header;
    gRun->frames.emplace(key, std::move(frame));
    return key;
}

void CheckFrameAsExpected(const LentFrame& frame) {
    Require(std::memcmp(frame.header, frame.expectedHeader.data(), kFrameHeaderSize) == 0, "a frame header changed");
    // With no entries, nothing is compared, so a zero-size loan is never read.
    Require(frame.entryBytes == 0 || std::memcmp(frame.entries, frame.expectedEntries.data(), frame.entryBytes) == 0,
            "a frame's entries differ from what the command's rules give");
}

LentFrame& Lent(void* frame, const char* what) {
    const auto found = gRun->frames.find(frame);
    // Rejects pointers never lent and frames already released, which catches a save or free after
    // a free.
    if (found == gRun->frames.end() || found->second.released) Fault(what);
    return found->second;
}

extern "C" {
MassEditHandle QL_CALL StartMassEdit(const void* region, uint32_t zero, uint32_t version) {
    gRun->calls.push_back({Kind::kStart, zero, 0, 0, 0, 0, version, gRun->handle, region});
    return gRun->handle;
}
int16_t QL_CALL MassEditProgress(MassEditHandle h, int16_t four, int16_t staff, int16_t measure, int16_t minusOne,
                                 uint32_t version) {
    const int call = ++gRun->progressCalls;
    // For example, with cancelAt 3 the third cell's progress call cancels; whatever cancelAt is,
    // call 256 and every later one cancel.
    const int16_t answer = (call == gRun->cancelAt || call >= kMostProgressCalls) ? 0 : 1;
    gRun->calls.push_back({Kind::kProgress, h, four, staff, measure, minusOne, version, answer});
    return answer;
}
int16_t QL_CALL EndMassEdit(MassEditHandle h, int16_t abandoned, uint32_t version) {
    gRun->calls.push_back({Kind::kEnd, h, abandoned, 0, 0, 0, version});
    return 1;
}
int16_t QL_CALL GetShowLayer(int16_t layer, uint32_t version) {
    // Layers outside 0 to 3 are never shown.
    const int16_t answer = layer >= 0 && layer < 4 && gRun->shown[layer] ? 1 : 0;
    gRun->calls.push_back({Kind::kShowLayer, layer, 0, 0, 0, 0, version, answer});
    return answer;
}
void* QL_CALL LoadTGF(uint16_t startRef, int16_t staff, int16_t measure, int16_t layer, int16_t one,
                      uint32_t version) {
    const bool refuse = gRun->input->ConsumeIntegralInRange(0, 255) < gRun->nullFrameChance;
    // The load's measure goes to the model, which can treat frames differently by measure.
    void* frame = refuse ? nullptr : MakeFrame(measure);
    gRun->calls.push_back({Kind::kLoad, startRef, staff, measure, layer, one, version, 0, frame});
    return frame;
}
int16_t QL_CALL SaveTGF(void* frame, uint32_t version) {
    gRun->calls.push_back({Kind::kSave, 0, 0, 0, 0, 0, version, 0, frame});
    LentFrame& lent = Lent(frame, "QL_SaveTGF of a frame that is not lent");
    CheckFrameAsExpected(lent);
    ++lent.saves;
    return 1;
}
int16_t QL_CALL FreeTGF(void* frame, uint32_t version) {
    gRun->calls.push_back({Kind::kFree, 0, 0, 0, 0, 0, version, 0, frame});
    LentFrame& lent = Lent(frame, "QL_FreeTGF of a frame that is not lent");
    // A frame is checked again at release, so an untouched frame must come back unchanged.
    CheckFrameAsExpected(lent);
    lent.released = true;
    // Once returned, the bytes are poisoned, so a later access by the walk is reported.
    gArena.Return(lent.header, kFrameHeaderSize);
    gArena.Return(lent.entries, lent.entryBytes);
    return 1;
}
}

struct Cursor {
    const std::vector<Call>& calls;
    size_t next = 0;
    // Demands that the next call be of the given kind and carry the module's version word, then
    // moves past it.
    const Call& Take(Kind kind, const char* what) {
        Require(next < calls.size() && calls[next].kind == kind, what);
        Require(calls[next].version == kHostCallVersion, "a service called without the version word");
        return calls[next++];
    }
};

// Replays the walk's rules over the recorded calls; returns whether it was cancelled.
bool CheckWalk(Cursor& cursor) {
    const Run& run = *gRun;
    const ERegion& r = run.region;
    const Call& start = cursor.Take(Kind::kStart, "the walk does not open with QL_StartMassEdit");
    Require(start.pointer == &run.region && start.a == 0, "QL_StartMassEdit without the region and 0");
    // The loop variables are 32-bit, so an end bound of 32767 still stops the loop. A reversed
    // region runs no cells and expects QL_EndMassEdit with 0 right after the start.
    for (int32_t m = RegionStartMeasure(r); m <= RegionEndMeasure(r); ++m) {
        for (int32_t s = RegionStartStaff(r); s <= RegionEndStaff(r); ++s) {
            const Call& progress = cursor.Take(Kind::kProgress, "a cell without its progress call");
            Require(progress.a == run.handle && progress.b == 4 && progress.c == int16_t(s) && progress.d == int16_t(m) &&
                        progress.e == -1,
                    "a progress call with the wrong handle, cell or constants");
            // A cancel must be followed at once by QL_EndMassEdit with 1; the caller then checks
            // that no call comes after it.
            if (progress.answer == 0) {
                const Call& end = cursor.Take(Kind::kEnd, "a cancel not followed by QL_EndMassEdit");
                Require(end.a == run.handle && end.b == 1, "a cancelled edit not closed with 1");
                return true;
            }
            for (int16_t layer = 0; layer < 4; ++layer) {
                const Call& show = cursor.Take(Kind::kShowLayer, "a layer not asked about");
                Require(show.a == layer, "layers asked out of order");
                if (show.answer == 0) continue;
                const Call& load = cursor.Take(Kind::kLoad, "a shown layer not loaded");
                Require(load.a == RegionStartRef(r) && load.b == int16_t(s) && load.c == int16_t(m) && load.d == layer &&
                            load.e == 1,
                        "QL_LoadTGF with the wrong arguments");
                if (load.pointer == nullptr) continue;
                const LentFrame& frame = run.frames.at(load.pointer);
                // An untouched frame must go straight to release. If it is stored anyway, the
                // release check below fails on the save call.
                if (frame.expectTouched) {
                    const Call& save = cursor.Take(Kind::kSave, "a touched frame not stored");
                    Require(save.pointer == load.pointer, "a different frame stored");
                }
                // Each frame must be released before the next layer is asked about, so at most one
                // frame is lent at a time.
                const Call& release = cursor.Take(Kind::kFree, "a frame not released before the next layer");
                Require(release.pointer == load.pointer, "a different frame released");
            }
        }
    }
    const Call& end = cursor.Take(Kind::kEnd, "the walk does not close with QL_EndMassEdit");
    Require(end.a == run.handle && end.b == 0, "a finished edit not closed with 0");
    return false;
}

int16_t Bound(FuzzedDataProvider& in) {
    // The extremes and any value test reversed and vast regions; five times in eight a bound is 0
    // to 5, which keeps regions small.
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: return 32767;
        case 1: return -32768;
        case 2: return in.ConsumeIntegral<int16_t>();
        default: return in.ConsumeIntegralInRange<int16_t>(0, 5);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Run run{};
    run.input = &in;
    gRun = &run;
    // Half the time the command is any 16-bit value, which is mostly invalid; otherwise it is one
    // of 0 to 3.
    run.command = in.ConsumeBool() ? in.ConsumeIntegral<int16_t>() : in.ConsumeIntegralInRange<int16_t>(0, 3);
    standin::Selection& selection = run.selection;
    selection.startRef = in.ConsumeIntegral<uint16_t>();
    selection.startStaff = Bound(in);
    selection.startMeasure = Bound(in);
    selection.endStaff = Bound(in);
    selection.endMeasure = Bound(in);
    selection.startPosition = in.ConsumeIntegralInRange(-8, 4096);
    selection.endPosition = in.ConsumeIntegralInRange(-8, 4096);
    const auto regionBytes = standin::RegionBytes(selection);
    std::memcpy(run.region.bytes, regionBytes.data(), kRegionSize);
    const uint8_t layers = in.ConsumeIntegral<uint8_t>();
    // The low four bits pick the shown layers.
    for (int k = 0; k < 4; ++k) run.shown[k] = (layers >> k & 1) != 0;
    run.cancelAt = in.ConsumeIntegralInRange(0, 40);
    run.handle = in.ConsumeIntegral<uint32_t>();
    run.nullFrameChance = in.ConsumeIntegralInRange(0, 3) == 0 ? in.ConsumeIntegral<uint8_t>() : 0;
    // One input in eight drops services by a seven-bit mask, one bit per service as listed below.
    const uint16_t missing = in.ConsumeIntegralInRange(0, 7) == 0 ? in.ConsumeIntegral<uint8_t>() & 0x7F : 0;

    // Gives null in place of the service whose bit is set.
    auto unless = [missing](int bit, auto service) { return (missing >> bit & 1) != 0 ? nullptr : service; };
    standin::ServeServices({.LoadTGF = unless(4, LoadTGF),
                            .SaveTGF = unless(5, SaveTGF),
                            .FreeTGF = unless(6, FreeTGF),
                            .StartMassEdit = unless(0, StartMassEdit),
                            .EndMassEdit = unless(2, EndMassEdit),
                            .MassEditProgress = unless(1, MassEditProgress),
                            .GetShowLayer = unless(3, GetShowLayer)});
    // Within one input no address is lent twice; after the reset, addresses may come back for a
    // later input.
    gArena.Reset();

    const int16_t result = QuorlaExtensionInvoke(0, run.command, &run.region, 0);

    // Any missing service, not only one the walk would reach, must stop the command before any
    // editor call and yield 0.
    if (run.command < 0 || run.command > 3 || missing != 0) {
        Require(run.calls.empty(), "an editor call for an unknown command or a lacking editor");
        Require(result == 0, "an unknown command or a lacking editor not refused");
    } else {
        Cursor cursor{run.calls};
        const bool cancelled = CheckWalk(cursor);
        Require(cursor.next == run.calls.size(), "calls after the mass edit was closed");
        // The walk yields 1 when it finishes and 0 when it is cancelled.
        Require(result == (cancelled ? 0 : 1), "the result does not say whether the walk was cancelled");
    }
    // Also checked after a cancel or a refused command: every loaned frame must be released and
    // stored at most once.
    for (const auto& [key, frame] : run.frames) {
        Require(frame.released, "a frame never released");
        Require(frame.saves <= 1, "a frame stored twice");
    }
    gRun = nullptr;
    return 0;
}
