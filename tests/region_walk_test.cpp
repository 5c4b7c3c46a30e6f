/*
 * Runs the region walk extension against a recording editor fixture. Each test sets up a score and
 * the editor's settings, calls Invoke with a command index and a Selection, and then checks the
 * log of service calls, the editor's counters and the resulting entry bytes. Where possible, the
 * expected results come from the reference model (model::ForEachCell and model::ApplyCommand)
 * rather than from hand-written values. Loops that reuse the fixture clear its settings, counters
 * and call log, and call ForgetHostBinding, before each Invoke.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "editor/walk_model.h"
#include "extension/region_walk.h"
#include "support/editor_fixture.h"

namespace {

using namespace standin;
using testsupport::EditorFixture;

// Valid command indices are 0 to 3, and the walk cases show that 4, -1 and 32767 are refused.
constexpr int16_t kSpacingOff = 0, kSpacingOn = 1, kPlaybackOff = 2, kPlaybackOn = 3;

Selection Region(int startMeasure, int startStaff, int endMeasure, int endStaff, int32_t startPosition = 0,
                 int32_t endPosition = 0x7FFFFFFF) {
    // startRef 7 appears as the first argument of every QL_LoadTGF call in the logs below. The
    // default endPosition of 0x7FFFFFFF is the int32 maximum, so a region left at its defaults
    // takes every entry at position 0 or later.
    Selection s;
    s.startRef = 7;
    s.startMeasure = static_cast<int16_t>(startMeasure);
    s.startStaff = static_cast<int16_t>(startStaff);
    s.startPosition = startPosition;
    s.endMeasure = static_cast<int16_t>(endMeasure);
    s.endStaff = static_cast<int16_t>(endStaff);
    s.endPosition = endPosition;
    return s;
}

// One staff, one measure, layer 0 holding the given entries and every other layer empty.
Score OneFrame(std::vector<EntryBytes> entries) {
    Score score = MakeScore(1, 1);
    SetEntries(score.At(1, 1, 0), std::move(entries));
    return score;
}

using RegionWalk = EditorFixture;

TEST_F(RegionWalk, PlaybackOffMakesExactlyTheseEditorCalls) {
    editor.settings.hiddenLayers[2] = true;
    // Measures 3 to 4 on staff 2, with layer 2 hidden. Each cell gets one progress call, then a
    // show query for each of the four layers. Only shown layers are loaded, and a loaded frame is
    // saved only if something was visited. A hidden layer gets its query and nothing else. The 0
    // passed to QL_EndMassEdit here becomes 1 after a cancellation.
    ASSERT_EQ(Invoke(kPlaybackOff, Region(3, 2, 4, 2, 512, 256)), 1);
    const std::vector<std::string> expected = {
        "QL_StartMassEdit(region, 0, 0x08000000)",
        "QL_MassEditProgress(0x5EED0001, 4, 2, 3, -1, 0x08000000)",
        "QL_GetShowLayer(0, 0x08000000)",
        "QL_LoadTGF(7, 2, 3, 0, 1, 0x08000000)",
        "QL_SaveTGF(frame1, 0x08000000)",
        "QL_FreeTGF(frame1, 0x08000000)",
        "QL_GetShowLayer(1, 0x08000000)",
        "QL_LoadTGF(7, 2, 3, 1, 1, 0x08000000)",
        "QL_SaveTGF(frame2, 0x08000000)",
        "QL_FreeTGF(frame2, 0x08000000)",
        "QL_GetShowLayer(2, 0x08000000)",
        "QL_GetShowLayer(3, 0x08000000)",
        "QL_LoadTGF(7, 2, 3, 3, 1, 0x08000000)",  // empty: released without a store
        "QL_FreeTGF(frame3, 0x08000000)",
        "QL_MassEditProgress(0x5EED0001, 4, 2, 4, -1, 0x08000000)",
        "QL_GetShowLayer(0, 0x08000000)",
        "QL_LoadTGF(7, 2, 4, 0, 1, 0x08000000)",
        "QL_SaveTGF(frame4, 0x08000000)",
        "QL_FreeTGF(frame4, 0x08000000)",
        "QL_GetShowLayer(1, 0x08000000)",
        "QL_LoadTGF(7, 2, 4, 1, 1, 0x08000000)",
        "QL_SaveTGF(frame5, 0x08000000)",
        "QL_FreeTGF(frame5, 0x08000000)",
        "QL_GetShowLayer(2, 0x08000000)",
        "QL_GetShowLayer(3, 0x08000000)",
        "QL_LoadTGF(7, 2, 4, 3, 1, 0x08000000)",
        "QL_FreeTGF(frame6, 0x08000000)",
        "QL_EndMassEdit(0x5EED0001, 0, 0x08000000)",
    };
    EXPECT_EQ(editor.CallTexts(), expected);
    EXPECT_TRUE(editor.faults.empty());
}

TEST_F(RegionWalk, VisitsMeasuresOuterStavesInnerAndReleasesEachFrameBeforeTheNextLayer) {
    Score score = MakeScore(2, 5);
    UseScore(score);
    // Measures 3 to 5 times staves 1 to 2 gives 6 cells, and 6 times 4 layers gives the 24 loads
    // and releases. None of these frames is stored because MakeScore's frames give the command no
    // entry to visit.
    ASSERT_EQ(Invoke(kPlaybackOff, Region(3, 1, 5, 2)), 1);
    std::vector<std::string> progress;
    int lent = 0;
    for (const ServiceCall& call : editor.calls) {
        if (call.service == "QL_MassEditProgress") progress.push_back(call.text);
        if (call.service == "QL_LoadTGF") {
            // The lent counter catches a second load before the previous frame was freed, and the
            // show-layer check catches a query made while a frame is still held.
            ASSERT_EQ(++lent, 1) << "two frames held at once";
        }
        if (call.service == "QL_FreeTGF") --lent;
        if (call.service == "QL_GetShowLayer") {
            ASSERT_EQ(lent, 0);
        }
    }
    // The staff changes between consecutive calls and the measure only after all staves, so
    // measures are the outer loop.
    const std::vector<std::string> expected = {
        "QL_MassEditProgress(0x5EED0001, 4, 1, 3, -1, 0x08000000)",
        "QL_MassEditProgress(0x5EED0001, 4, 2, 3, -1, 0x08000000)",
        "QL_MassEditProgress(0x5EED0001, 4, 1, 4, -1, 0x08000000)",
        "QL_MassEditProgress(0x5EED0001, 4, 2, 4, -1, 0x08000000)",
        "QL_MassEditProgress(0x5EED0001, 4, 1, 5, -1, 0x08000000)",
        "QL_MassEditProgress(0x5EED0001, 4, 2, 5, -1, 0x08000000)",
    };
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(editor.counts.framesLoaded, 24);
    EXPECT_EQ(editor.counts.framesReleased, 24);
    EXPECT_EQ(editor.counts.framesStored, 0);
}

// The expected score, from the walk's rules as the editor's reference model states them.
Score Expected(const Score& before, int16_t command, const Selection& s) {
    // Applies the model to a copy of every layer in every cell, in place, and leaves the frame
    // headers untouched. This matches the walk only when no layer is hidden and no frame is
    // refused, which holds for the default settings.
    Score after = before;
    model::ForEachCell(s, [&](int staff, int measure) {
        for (int layer = 0; layer < kLayers; ++layer) {
            std::vector<EntryBytes>& entries = after.At(staff, measure, layer).entries;
            model::ApplyCommand(command, s, measure, reinterpret_cast<uint8_t*>(entries.data()), static_cast<int>(entries.size()));
        }
    });
    return after;
}

TEST_F(RegionWalk, EachCommandChangesOnlyItsOwnBitsInEntriesInRange) {
    const Selection selection = Region(2, 1, 3, 2, 256, 768);
    for (int16_t command : {kSpacingOff, kSpacingOn, kPlaybackOff, kPlaybackOn}) {
        SCOPED_TRACE(command);
        UseScore(SampleScore());
        const Score expected = Expected(editor.score, command, selection);
        ASSERT_EQ(Invoke(command, selection), 1);
        // Every frame is compared, including those outside the region, so any change outside the
        // command's range also fails.
        for (size_t f = 0; f < expected.frames.size(); ++f) {
            ASSERT_EQ(editor.score.frames[f].header, expected.frames[f].header) << "frame " << f;
            ASSERT_EQ(editor.score.frames[f].entries, expected.frames[f].entries) << "frame " << f;
        }
        // Guards against a vacuous pass: the command must really have changed some flags in the
        // sample score.
        EXPECT_FALSE(CompareScores(SampleScore(), editor.score).flags.empty());
    }
}

TEST_F(RegionWalk, OneMeasureRegionTakesStartPositionInAndEndPositionOut) {
    UseScore(OneFrame({MakeEntry(99, 0, {0}), MakeEntry(100, 0, {0}), MakeEntry(199, 0, {0}),
                       MakeEntry(200, 0, {0})}));
    // The range is half-open, [100, 200): 99 and 200 stay clear, while 100 and 199 get the bit.
    ASSERT_EQ(Invoke(kPlaybackOff, Region(1, 1, 1, 1, 100, 200)), 1);
    const auto& entries = editor.score.At(1, 1, 0).entries;
    EXPECT_EQ(NoteFlags(entries[0], 0), 0u);
    EXPECT_EQ(NoteFlags(entries[1], 0), kNoteNoPlaybackBit);
    EXPECT_EQ(NoteFlags(entries[2], 0), kNoteNoPlaybackBit);
    EXPECT_EQ(NoteFlags(entries[3], 0), 0u);
}

// Positions are 32-bit: a comparison of their low 16 bits alone would take 4464 for 70000.
TEST_F(RegionWalk, PositionsBeyondSixteenBitsCompareWhole) {
    // The low 16 bits of 140000 are 8928, so a 16-bit comparison would also put both 4464 entries
    // (the first and the last) inside [4464, 8928), whereas the full 32-bit comparison leaves them
    // out.
    UseScore(OneFrame({MakeEntry(4464, 0, {0}), MakeEntry(69999, 0, {0}), MakeEntry(70000, 0, {0}),
                       MakeEntry(139999, 0, {0}), MakeEntry(140000, 0, {0}), MakeEntry(-65536 + 70000, 0, {0})}));
    ASSERT_EQ(Invoke(kPlaybackOff, Region(1, 1, 1, 1, 70000, 140000)), 1);
    const auto& entries = editor.score.At(1, 1, 0).entries;
    const uint32_t expected[] = {0, 0, kNoteNoPlaybackBit, kNoteNoPlaybackBit, 0, 0};
    for (size_t k = 0; k < entries.size(); ++k) EXPECT_EQ(NoteFlags(entries[k], 0), expected[k]) << EntryPosition(entries[k]);
}

TEST_F(RegionWalk, PositionsCountOnlyInTheFirstAndLastMeasure) {
    Score score = MakeScore(1, 3);
    for (int m = 1; m <= 3; ++m) SetEntries(score.At(1, m, 0), {MakeEntry(-5, 0, {}), MakeEntry(5000, 0, {})});
    UseScore(score);
    // The start position bounds only measure 1 and the end position bounds only measure 3. So -5
    // is out in measure 1 but in in measure 3, and 5000 is in in measure 1 but out in measure 3.
    ASSERT_EQ(Invoke(kSpacingOff, Region(1, 1, 3, 1, 0, 100)), 1);
    auto flagsAt = [&](int m, int e) { return EntryFlags(editor.score.At(1, m, 0).entries[e]); };
    EXPECT_EQ(flagsAt(1, 0), 0);  // before the start position
    EXPECT_EQ(flagsAt(1, 1), kEntryNoSpacingBit);
    EXPECT_EQ(flagsAt(2, 0), kEntryNoSpacingBit);  // a middle measure is taken whole
    EXPECT_EQ(flagsAt(2, 1), kEntryNoSpacingBit);
    EXPECT_EQ(flagsAt(3, 0), kEntryNoSpacingBit);
    EXPECT_EQ(flagsAt(3, 1), 0);  // at or after the end position
}

// Whether a frame is stored follows from what was visited, not from what changed.
struct StoreCase {
    const char* name;
    int16_t command;
    std::vector<EntryBytes> entries;
    // Expected store count: true means exactly one frame saved.
    bool stored;
    // Entry flags after the walk; spacing off sets 0x0800, so 0x0001 becomes 0x0801.
    uint16_t entryFlagsAfter;
};

TEST_F(RegionWalk, StoresAFrameWhenAnEntryOrNoteWasVisited) {
    // The second case is stored although nothing changed. In the third, playback commands visit
    // notes, so an entry with no notes causes no store. In the last, position -1 is before the
    // start position 0.
    const std::vector<StoreCase> cases = {
        {"spacing off, entry without notes", kSpacingOff, {MakeEntry(0, 0x0001, {})}, true, 0x0801},
        {"spacing on, bits already clear", kSpacingOn, {MakeEntry(0, 0x0001, {0})}, true, 0x0001},
        {"playback off, entries without notes", kPlaybackOff, {MakeEntry(0, 0x0001, {})}, false, 0x0001},
        {"playback on, a note already heard", kPlaybackOn, {MakeEntry(0, 0x0001, {0})}, true, 0x0001},
        {"no entry in range", kSpacingOff, {MakeEntry(-1, 0x0001, {0})}, false, 0x0001},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ForgetHostBinding();
        editor.counts = {};
        UseScore(OneFrame(c.entries));
        ASSERT_EQ(Invoke(c.command, Region(1, 1, 1, 1)), 1);
        EXPECT_EQ(editor.counts.framesStored, c.stored ? 1 : 0);
        // All four layers of the single cell are loaded and released in every case.
        EXPECT_EQ(editor.counts.framesReleased, 4);
        EXPECT_EQ(EntryFlags(editor.score.At(1, 1, 0).entries[0]), c.entryFlagsAfter);
    }
}

TEST_F(RegionWalk, NoteCountIsClampedToTheTwelveSlots) {
    // Counts no editor makes, each read as the 16-bit number it is: above 12 the twelve slots,
    // below 0 none (a narrower or unsigned reading would take 200 or -1 for something else).
    for (const int16_t count : {int16_t{13}, int16_t{200}, int16_t{256}, int16_t{32767}, int16_t{-1}, int16_t{-32768}}) {
        SCOPED_TRACE(count);
        EntryBytes entry = MakeEntry(0, 0, std::vector<uint32_t>(12, 0), 3);
        SetEntryNoteCount(entry, count);
        // Where a thirteenth note's flags would lie, the bit the command sets is clear, so a
        // walk without the clamp would show here.
        WriteLE(entry.data() + kEntryFirstNote + 12 * kNoteBytes + kNoteFlagsField, 4, 0);
        UseScore(OneFrame({entry}));
        const EntryBytes before = entry;
        ASSERT_EQ(Invoke(kPlaybackOff, Region(1, 1, 1, 1)), 1);
        const EntryBytes& after = editor.score.At(1, 1, 0).entries[0];
        // A count of 0 is not among those tested. Every positive count here marks all twelve
        // slots, and every negative count marks none.
        for (int n = 0; n < 12; ++n) EXPECT_EQ(NoteFlags(after, n), count > 0 ? kNoteNoPlaybackBit : 0u) << "note " << n;
        // Past the twelfth slot lies the entry's position and the editor's own bytes.
        for (size_t k = kEntryFirstNote + 12 * kNoteBytes; k < kEntryBytes; ++k) EXPECT_EQ(after[k], before[k]);
        EXPECT_TRUE(editor.faults.empty());
    }
}

TEST_F(RegionWalk, NegativeEntryCountVisitsNothing) {
    Score score = OneFrame({MakeEntry(0, 0, {0})});
    // The frame's entry count, not the length of its entries vector, decides what is walked, so -1
    // leaves the real entry untouched.
    SetFrameEntryCount(score.At(1, 1, 0), -1);
    UseScore(score);
    ASSERT_EQ(Invoke(kSpacingOff, Region(1, 1, 1, 1)), 1);
    EXPECT_EQ(editor.counts.framesStored, 0);
    EXPECT_EQ(EntryFlags(editor.score.At(1, 1, 0).entries[0]), 0);
}

// How a whole walk goes, counted from the editor's side.
struct WalkCase {
    const char* name;
    Selection selection;
    int16_t command;
    std::function<void(EditorSettings&)> configure;
    int16_t result;
    // Progress calls the editor received, which for a complete walk is one per cell.
    int progressCalls;
    // Frames actually delivered. A refused frame or one outside the score still costs a QL_LoadTGF
    // call but is not counted here.
    int framesLoaded;
    int framesStored;
    int endAbandoned;  // -1: the mass edit was never opened
};

TEST_F(RegionWalk, WalksAsTheRegionAndTheEditorDecide) {
    auto none = [](EditorSettings&) {};
    // Sample score region 1..4 by 1..2 is 8 cells and 32 loads. Cancelling at the third progress
    // call leaves two finished cells, so 8 loads and 4 stores. The refused frame drops one cell's
    // loads from 4 to 3. The regions ending at 32767 must stop at the int16 maximum after 2 cells
    // or 1 cell, and deliver no frame because those cells lie outside the score.
    const std::vector<WalkCase> cases = {
        {"whole sample score", Region(1, 1, 4, 2), kSpacingOff, none, 1, 8, 32, 16, 0},
        {"measures reversed", Region(3, 1, 2, 2), kSpacingOff, none, 1, 0, 0, 0, 0},
        {"staves reversed", Region(1, 2, 4, 1), kSpacingOff, none, 1, 0, 0, 0, 0},
        {"cancelled at the first progress call", Region(1, 1, 4, 2), kSpacingOff,
         [](EditorSettings& s) { s.cancelAtProgressCall = 1; }, 0, 1, 0, 0, 1},
        {"cancelled at the third progress call", Region(1, 1, 4, 2), kSpacingOff,
         [](EditorSettings& s) { s.cancelAtProgressCall = 3; }, 0, 3, 8, 4, 1},
        {"layers 1 and 3 hidden", Region(1, 1, 4, 2), kSpacingOff,
         [](EditorSettings& s) { s.hiddenLayers = {false, true, false, true}; }, 1, 8, 16, 8, 0},
        {"every layer hidden", Region(1, 1, 4, 2), kSpacingOff,
         [](EditorSettings& s) { s.hiddenLayers = {true, true, true, true}; }, 1, 8, 0, 0, 0},
        {"a frame the editor refuses", Region(1, 1, 1, 1), kSpacingOff,
         [](EditorSettings& s) { s.refusedFrames = {{1, 1, 0}}; }, 1, 1, 3, 1, 0},
        {"command index 4", Region(1, 1, 4, 2), 4, none, 0, 0, 0, 0, -1},
        {"command index -1", Region(1, 1, 4, 2), -1, none, 0, 0, 0, 0, -1},
        {"command index 32767", Region(1, 1, 4, 2), 32767, none, 0, 0, 0, 0, -1},
        {"region ending at measure 32767", Region(32766, 1, 32767, 1), kPlaybackOn, none, 1, 2, 0, 0, 0},
        {"region ending at staff 32767", Region(1, 32767, 1, 32767), kPlaybackOn, none, 1, 1, 0, 0, 0},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ForgetHostBinding();
        UseScore(SampleScore());
        editor.settings = {};
        editor.counts = {};
        editor.calls.clear();
        c.configure(editor.settings);
        EXPECT_EQ(Invoke(c.command, c.selection), c.result);
        EXPECT_EQ(editor.counts.progressCalls, c.progressCalls);
        EXPECT_EQ(editor.counts.framesLoaded, c.framesLoaded);
        EXPECT_EQ(editor.counts.framesStored, c.framesStored);
        // Every delivered frame must be released, whether or not it was stored.
        EXPECT_EQ(editor.counts.framesReleased, c.framesLoaded);
        EXPECT_EQ(editor.counts.massEditsOpened, c.endAbandoned < 0 ? 0 : 1);
        EXPECT_EQ(editor.counts.massEditsClosed, c.endAbandoned < 0 ? 0 : 1);
        EXPECT_EQ(editor.counts.lastEndAbandoned, c.endAbandoned);
        if (c.endAbandoned < 0) {
            // A refused command index must make no editor call at all, not even the start of the
            // mass edit.
            EXPECT_TRUE(editor.calls.empty());
        }
        EXPECT_TRUE(editor.faults.empty());
    }
}

TEST_F(RegionWalk, CancellationKeepsWhatWasStoredBeforeIt) {
    editor.settings.cancelAtProgressCall = 2;
    // The first progress call covers staff 1 and the second covers staff 2 of measure 1.
    // Cancelling at the second keeps the store made for staff 1 and never touches staff 2.
    ASSERT_EQ(Invoke(kSpacingOff, Region(1, 1, 4, 2)), 0);
    EXPECT_EQ(EntryFlags(editor.score.At(1, 1, 0).entries[0]) & kEntryNoSpacingBit, kEntryNoSpacingBit);
    EXPECT_EQ(EntryFlags(editor.score.At(2, 1, 0).entries[0]) & kEntryNoSpacingBit, 0);
    EXPECT_EQ(editor.calls.back().text, "QL_EndMassEdit(0x5EED0001, 1, 0x08000000)");
}

TEST_F(RegionWalk, AnEditorLackingAnyWalkServiceIsRefusedBeforeAnyCall) {
    for (const char* missing : {"QL_StartMassEdit", "QL_MassEditProgress", "QL_EndMassEdit", "QL_GetShowLayer",
                                "QL_LoadTGF", "QL_SaveTGF", "QL_FreeTGF"}) {
        SCOPED_TRACE(missing);
        testsupport::ForgetHostBinding();
        editor.settings.missingServices = {missing};
        editor.calls.clear();
        UseScore(SampleScore());
        // Each of the seven services is removed on its own, and in every case the walk must return
        // 0 before its first call and leave the score unchanged.
        EXPECT_EQ(Invoke(kSpacingOff, Region(1, 1, 4, 2)), 0);
        EXPECT_TRUE(editor.calls.empty());
        EXPECT_TRUE(CompareScores(SampleScore(), editor.score).flags.empty());
    }
}

// The declaration that a lacking editor is checked against is exactly what the walk calls.
TEST_F(RegionWalk, CallsExactlyTheServicesItDeclares) {
    // Comparing the two sets catches both an undeclared call and a declared service the walk never
    // uses.
    std::set<std::string> declared;
    for (const auto service : regionflags::extension::kRegionWalkServices)
        declared.insert(regionflags::host::HostEntryPointNames[service]);
    ASSERT_EQ(Invoke(kSpacingOff, WholeScore(editor.score)), 1);
    std::set<std::string> called;
    for (const ServiceCall& call : editor.calls) called.insert(call.service);
    EXPECT_EQ(called, declared);
}

TEST_F(RegionWalk, TheDataRecordServicesAreNotNeededByTheCommands) {
    editor.settings.missingServices = {"QL_LoadEData", "QL_SaveEData"};
    EXPECT_EQ(Invoke(kSpacingOff, Region(1, 1, 1, 1)), 1);
}

TEST_F(RegionWalk, ANullRegionIsRefusedWithoutAnyCall) {
    // A null region pointer must return 0 and reach the editor not at all.
    EXPECT_EQ(QuorlaExtensionInvoke(0, kSpacingOff, nullptr, 0), 0);
    EXPECT_TRUE(editor.calls.empty());
}

}  // namespace

namespace {

// For any region and editor: one progress call and four layer queries per cell, one load
// per shown layer, one release per frame delivered, a store only where an entry (Spacing)
// or a note (Playback) of the region was met, one start and one end: nothing more.
TEST_F(RegionWalk, MakesTheFewestEditorCallsTheRulesAllow) {
    // A fixed-seed linear congruential generator makes the 300 rounds repeat identically. next
    // keeps 24 bits of the state (bits 8 to 31) and reduces them modulo bound.
    uint32_t state = 2024;
    auto next = [&](uint32_t bound) { return ((state = state * 1664525u + 1013904223u) >> 8 & 0xFFFFFF) % bound; };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        testsupport::ForgetHostBinding();
        UseScore(SampleScore());
        editor.settings = {};
        editor.counts = {};
        editor.calls.clear();
        // Each layer is hidden with a chance of 1 in 3. One frame is refused in a quarter of the
        // rounds, at staff 1 to 2, measure 1 to 4 and layer 0 to 3.
        for (size_t layer = 0; layer < 4; ++layer) editor.settings.hiddenLayers[layer] = next(3) == 0;
        if (next(4) == 0) editor.settings.refusedFrames = {{int(next(2)) + 1, int(next(4)) + 1, int(next(4))}};
        // Measures 1 to 5 and staves 1 to 3 reach past the 4 by 2 sample score, and they may come
        // out reversed, which gives zero cells. Positions from -50 to 1049 fall on both sides of
        // the entries.
        const Selection s = Region(int(next(5)) + 1, int(next(3)) + 1, int(next(5)) + 1, int(next(3)) + 1,
                                   int32_t(next(1100)) - 50, int32_t(next(1100)) - 50);
        const auto command = static_cast<int16_t>(next(4));

        int cells = 0, loads = 0, delivered = 0, stores = 0;
        model::ForEachCell(s, [&](int st, int m) {
            ++cells;
            for (int layer = 0; layer < kLayers; ++layer) {
                if (editor.settings.hiddenLayers[size_t(layer)]) continue;
                ++loads;
                // The load is counted before this check, so refused frames and cells outside the
                // score still expect a QL_LoadTGF call but no QL_FreeTGF or store.
                if (!editor.score.Contains(st, m, layer) || editor.settings.refusedFrames.count({st, m, layer})) continue;
                ++delivered;
                std::vector<EntryBytes> entries = editor.score.At(st, m, layer).entries;  // a copy: only what would be stored
                stores += model::ApplyCommand(command, s, m, reinterpret_cast<uint8_t*>(entries.data()), static_cast<int>(entries.size()));
            }
        });
        ASSERT_EQ(Invoke(command, s), 1);
        std::map<std::string, int> made;
        for (const ServiceCall& call : editor.calls) ++made[call.service];
        EXPECT_EQ(made["QL_StartMassEdit"], 1);
        EXPECT_EQ(made["QL_EndMassEdit"], 1);
        EXPECT_EQ(made["QL_MassEditProgress"], cells);
        EXPECT_EQ(made["QL_GetShowLayer"], 4 * cells);
        EXPECT_EQ(made["QL_LoadTGF"], loads);
        EXPECT_EQ(made["QL_FreeTGF"], delivered);
        EXPECT_EQ(made["QL_SaveTGF"], stores);
        // Per cell there are five calls, one progress call and four show queries. Adding loads,
        // releases, stores and the start and end of the mass edit accounts for every call, so any
        // extra call fails here.
        EXPECT_EQ(editor.calls.size(), size_t(2 + 5 * cells + loads + delivered + stores));
    }
}

}  // namespace
