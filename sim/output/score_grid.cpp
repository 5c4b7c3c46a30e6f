/*
 * Turns a score's entry and note flags into a grid of one character per staff and measure,
 * alongside counts of flagged entries and notes. FlagsOf gathers one cell's flags across all
 * layers, Mark picks that cell's character, and TotalsOf counts over every frame. ScoreFlagsJson
 * gives one unscaled string per staff, while ScoreFlagsText shrinks the grid by a GridScale so
 * that each character combines a block of staves and measures.
 */
#include "sim/output/score_grid.h"

#include <algorithm>
#include <cstdio>

#include "sim/common/grid_scale.h"

namespace sim {
namespace {

// One cell's findings: whether it holds any entry, whether any entry or note in it lacks spacing,
// and whether any note lacks playback.
struct CellFlags {
    bool entries = false;
    bool noSpacing = false;
    bool noPlayback = false;
};

CellFlags FlagsOf(const standin::Score& score, int staff, int measure) {
    CellFlags flags;
    for (int layer = 0; layer < standin::kLayers; ++layer)
        for (const standin::EntryBytes& entry : score.At(staff, measure, layer).entries) {
            flags.entries = true;
            // An entry's own no-spacing bit marks the cell as well as its notes' bits do;
            // no-playback comes only from notes.
            flags.noSpacing |= (standin::EntryFlags(entry) & standin::kEntryNoSpacingBit) != 0;
            // The note count is clamped to 0..kNoteSlots, so a count read from the entry never
            // indexes past the note slots.
            const int notes = std::clamp<int>(standin::EntryNoteCount(entry), 0, standin::kNoteSlots);
            for (int n = 0; n < notes; ++n) {
                flags.noSpacing |= (standin::NoteFlags(entry, n) & standin::kNoteNoSpacingBit) != 0;
                flags.noPlayback |= (standin::NoteFlags(entry, n) & standin::kNoteNoPlaybackBit) != 0;
            }
        }
    return flags;
}

// Both flags outrank either one alone; a cell of unflagged entries shows 'o', and an empty cell
// shows a space.
char Mark(const CellFlags& f) {
    if (f.noSpacing && f.noPlayback) return 'B';
    if (f.noSpacing) return 'S';
    if (f.noPlayback) return 'P';
    return f.entries ? 'o' : ' ';
}

// How many entries and notes, and how many carry each flag.
struct Totals {
    long entries = 0, notes = 0;
    long notesWithoutPlayback = 0, notesWithoutSpacing = 0, entriesWithoutSpacing = 0;
};

// Reads every entry of every frame in score.frames, so an entry is counted once whatever layer it
// sits in; each note's bits add to the note totals.
Totals TotalsOf(const standin::Score& score) {
    Totals totals;
    for (const standin::Frame& frame : score.frames) {
        totals.entries += static_cast<long>(frame.entries.size());
        for (const standin::EntryBytes& entry : frame.entries) {
            const int notes = std::clamp<int>(standin::EntryNoteCount(entry), 0, standin::kNoteSlots);
            totals.notes += notes;
            totals.entriesWithoutSpacing += (standin::EntryFlags(entry) & standin::kEntryNoSpacingBit) != 0;
            for (int n = 0; n < notes; ++n) {
                totals.notesWithoutPlayback += (standin::NoteFlags(entry, n) & standin::kNoteNoPlaybackBit) != 0;
                totals.notesWithoutSpacing += (standin::NoteFlags(entry, n) & standin::kNoteNoSpacingBit) != 0;
            }
        }
    }
    return totals;
}

std::string StaffMarks(const standin::Score& score, int staff) {
    std::string marks;
    // Measures are numbered from 1, so measure m is character m-1 of the string.
    for (int measure = 1; measure <= score.measures; ++measure) marks += Mark(FlagsOf(score, staff, measure));
    return marks;
}

}  // namespace

nlohmann::json ScoreFlagsJson(const standin::Score& score) {
    const Totals totals = TotalsOf(score);
    nlohmann::json staves = nlohmann::json::array();
    for (int staff = 1; staff <= score.staves; ++staff) staves.push_back(StaffMarks(score, staff));
    return {{"staves", score.staves}, {"measures", score.measures}, {"entries", totals.entries}, {"notes", totals.notes},
            {"flagged", {{"notesWithoutPlayback", totals.notesWithoutPlayback}, {"notesWithoutSpacing", totals.notesWithoutSpacing},
                         {"entriesWithoutSpacing", totals.entriesWithoutSpacing}}},
            {"marks", "S no-spacing, P no-playback, B both, o entries without these, blank empty"}, {"grid", staves}};
}

std::string ScoreFlagsText(const standin::Score& score, const StaffNames& names) {
    const Totals totals = TotalsOf(score);
    std::string text = std::to_string(score.staves) + " staves, " + std::to_string(score.measures) + " measures, " +
                       std::to_string(totals.entries) + " entries, " + std::to_string(totals.notes) + " notes\n";
    text += "flagged: " + std::to_string(totals.notesWithoutPlayback) + " notes without playback, " +
            std::to_string(totals.notesWithoutSpacing) + " notes and " + std::to_string(totals.entriesWithoutSpacing) +
            " entries without spacing\n";
    text += "staves down, measures across: S no-spacing, P no-playback, B both, o entries without these, blank empty\n";
    const GridScale scale = ScaleFor(score.measures, score.staves);
    text += ScaleLine(scale, "B S P o");
    // Staves are taken in blocks of scale.down and measures in blocks of scale.across, with the
    // last block cut short by min: 10 staves with down 4 give the rows 1–4, 5–8 and 9–10.
    for (int first = 1; first <= score.staves; first += scale.down) {
        const int last = std::min(score.staves, first + scale.down - 1);
        std::string marks;
        for (int m0 = 1; m0 <= score.measures; m0 += scale.across) {
            // A block's mark ORs its cells' flags, so a single no-playback note anywhere in it
            // shows P or B.
            CellFlags covered;
            for (int staff = first; staff <= last; ++staff)
                for (int measure = m0; measure <= std::min(score.measures, m0 + scale.across - 1); ++measure) {
                    const CellFlags f = FlagsOf(score, staff, measure);
                    covered.entries |= f.entries;
                    covered.noSpacing |= f.noSpacing;
                    covered.noPlayback |= f.noPlayback;
                }
            marks += Mark(covered);
        }
        // GridRow labels each row with its first and last staff and the names given.
        text += GridRow(first, last, marks, names);
    }
    return text;
}

}  // namespace sim
