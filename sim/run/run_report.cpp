/*
 * Builds and renders the report of one command's run. BeginReport sizes a grid of cell marks, one
 * per staff and measure, and marks the region's cells inside the score as not reached.
 * RecordStore, hooked to the editor's stores by WatchRun, compares each stored frame with its
 * earlier state, counts entry and note flag changes and the three tracked bits, and marks that
 * cell changed. FinishReport copies the editor's counts and marks the cells the walk passed as
 * visited. ReportText and RunReportJson present the finished report, with CellGrid fitting the
 * marks into a bounded block of characters.
 */
#include "sim/run/run_report.h"

#include "sim/common/grid_scale.h"
#include "sim/common/printable_text.h"

#include <algorithm>
#include <cstdio>

#include "editor/score_changes.h"
#include "sim/input/measure_numbers.h"

namespace sim {
namespace {

// Adds one only when `bit` differs between the two words, and takes the direction from `after`.
// For example, with before 0x5, after 0x1 and bit 0x4, the XOR holds the bit and `after` lacks it,
// so `cleared` goes up by one.
void Count(uint32_t before, uint32_t after, uint32_t bit, BitChanges& changes) {
    if (((before ^ after) & bit) == 0) return;
    ++((after & bit) != 0 ? changes.set : changes.cleared);
}

// Orders the marks for CellGrid's blocks: changed over not reached, not reached over visited, and
// visited over outside. Outside and any other value rank 0, so a block shows its most telling
// cell.
int Rank(CellMark mark) {
    switch (mark) {
        case CellMark::kChanged: return 3;
        case CellMark::kNotReached: return 2;
        case CellMark::kVisited: return 1;
        default: return 0;
    }
}

nlohmann::json BitJson(const BitChanges& c) { return {{"set", c.set}, {"cleared", c.cleared}}; }

}  // namespace

// INT32_MIN as the start position and INT32_MAX as the end position stand for whole measures, so
// neither adds a clause.
std::string RegionText(const standin::Selection& r, const MeasureNumbers& printed, const StaffNames& names) {
    std::string result = "measures " + MeasureName(r.startMeasure, printed) + "-" + MeasureName(r.endMeasure, printed) + ", " +
                         StavesText(r.startStaff, r.endStaff, names);
    if (r.startPosition != INT32_MIN) result += ", from position " + std::to_string(r.startPosition) + " of the first";
    if (r.endPosition != INT32_MAX) result += ", before position " + std::to_string(r.endPosition) + " of the last";
    return result;
}

// Clamps the region to the score on both axes before multiplying, and a span that falls wholly
// outside comes out negative and is counted as 0. For example, measures 3-10 of a 6-measure score
// with staves 1-2 of 4 give (6-3+1) × 2 = 8.
int CellsInRegion(const standin::Score& score, const standin::Selection& r) {
    const int measures = std::min<int>(r.endMeasure, score.measures) - std::max<int>(r.startMeasure, 1) + 1;
    const int staves = std::min<int>(r.endStaff, score.staves) - std::max<int>(r.startStaff, 1) + 1;
    return std::max(measures, 0) * std::max(staves, 0);
}

// Must come before RecordStore and FinishReport, which index `cells` without resizing it. Every
// cell starts outside, then the clamped region's cells become not reached.
void BeginReport(const standin::Score& score, RunReport& report) {
    report.cells.assign(static_cast<size_t>(score.staves),
                        std::vector<CellMark>(static_cast<size_t>(score.measures), CellMark::kOutside));
    const standin::Selection& r = report.region;
    for (int m = std::max<int>(r.startMeasure, 1); m <= std::min<int>(r.endMeasure, score.measures); ++m)
        for (int s = std::max<int>(r.startStaff, 1); s <= std::min<int>(r.endStaff, score.staves); ++s)
            report.cells[static_cast<size_t>(s - 1)][static_cast<size_t>(m - 1)] = CellMark::kNotReached;
    report.cellsInRegion = CellsInRegion(score, r);
}

// A FlagChange with a negative note is the entry's own flag word and is checked against the entry
// bit. Any other change is a note's and is checked against both note bits. The cell is indexed as
// staff - 1 and measure - 1, so it must lie in the score BeginReport sized.
void RecordStore(const standin::Cell& cell, const standin::Frame& before, const standin::Frame& after, RunReport& report) {
    standin::ScoreChanges changes;
    const auto& [staff, measure, layer] = cell;
    standin::CompareFrames(before, after, {staff, measure, layer, 0, -1, 0, 0}, changes);
    // The full list of changes is kept only on request.
    if (report.keepChanges) report.changes.insert(report.changes.end(), changes.flags.begin(), changes.flags.end());
    for (const standin::FlagChange& c : changes.flags) {
        if (c.note < 0) {
            ++report.entriesChanged;
            Count(c.before, c.after, standin::kEntryNoSpacingBit, report.entryNoSpacing);
        } else {
            ++report.notesChanged;
            Count(c.before, c.after, standin::kNoteNoSpacingBit, report.noteNoSpacing);
            Count(c.before, c.after, standin::kNoteNoPlaybackBit, report.noteNoPlayback);
        }
    }
    if (!changes.flags.empty()) report.cells[static_cast<size_t>(staff - 1)][static_cast<size_t>(measure - 1)] = CellMark::kChanged;
}

// The hook holds `report` by reference, so the report must outlive every store the editor makes.
void WatchRun(standin::Editor& editor, RunReport& report) {
    BeginReport(editor.score, report);
    editor.onStore = [&report](const standin::Cell& cell, const standin::Frame& before, const standin::Frame& after) {
        RecordStore(cell, before, after, report);
    };
}

// A non-zero stopping staff or measure means the walk was cancelled.
void FinishReport(const standin::EditorCounts& counts, int16_t result, RunReport& report) {
    report.result = result;
    report.cancelled = counts.cancelledAtStaff != 0 || counts.cancelledAtMeasure != 0;
    report.stoppedAtStaff = counts.cancelledAtStaff;
    report.stoppedAtMeasure = counts.cancelledAtMeasure;
    // The progress call that received the cancel is not a visit: 5 calls with a cancel give 4
    // cells visited.
    report.cellsVisited = counts.progressCalls - (report.cancelled ? 1 : 0);
    report.framesLoaded = counts.framesLoaded;
    report.framesStored = counts.framesStored;
    report.framesReleased = counts.framesReleased;
    // Every cell whose progress call went on was visited, in walk order: measures outer.
    int visited = 0;
    const standin::Selection& r = report.region;
    // Walks the region with measures outer and staves inner, stopping after cellsVisited cells.
    // Only not-reached cells become visited, so changed cells keep their mark. For example,
    // measures 3-4, staves 1-2 and 3 visits mark (3,1), (3,2) and (4,1).
    for (int m = r.startMeasure; m <= r.endMeasure && visited < report.cellsVisited; ++m)
        for (int s = r.startStaff; s <= r.endStaff && visited < report.cellsVisited; ++s, ++visited) {
            CellMark& mark = report.cells[static_cast<size_t>(s - 1)][static_cast<size_t>(m - 1)];
            if (mark == CellMark::kNotReached) mark = CellMark::kVisited;
        }
}

// ScaleFor sets the block size across measures and down staves. Each character is the cast value
// of the block's top-ranked mark, because CellMark's values are the characters themselves. A
// report with no cells gives no rows.
std::vector<std::string> CellGrid(const RunReport& report, int columns, int rows) {
    const int staves = static_cast<int>(report.cells.size());
    const int measures = staves == 0 ? 0 : static_cast<int>(report.cells[0].size());
    const GridScale scale = ScaleFor(measures, staves, columns, rows);
    std::vector<std::string> grid;
    for (int s0 = 0; s0 < staves; s0 += scale.down) {
        std::string line;
        for (int m0 = 0; m0 < measures; m0 += scale.across) {
            CellMark best = CellMark::kOutside;
            for (int s = s0; s < std::min(staves, s0 + scale.down); ++s)
                for (int m = m0; m < std::min(measures, m0 + scale.across); ++m)
                    if (Rank(report.cells[static_cast<size_t>(s)][static_cast<size_t>(m)]) > Rank(best))
                        best = report.cells[static_cast<size_t>(s)][static_cast<size_t>(m)];
            line += static_cast<char>(best);
        }
        grid.push_back(line);
    }
    return grid;
}

std::string ReportText(const RunReport& r) {
    std::string text = r.command + " over " + PrintableText(RegionText(r.region, r.measureNumbers, r.staffNames)) + ": ";
    // A cancelled run's line always prints result 0 rather than `r.result`.
    if (r.cancelled) {
        text += "cancelled at measure " + MeasureName(r.stoppedAtMeasure, r.measureNumbers) + " staff " +
                PrintableText(StaffName(r.stoppedAtStaff, r.staffNames)) +
                " (result 0); what was stored before stays stored\n";
    } else {
        text += "ran to the end (result " + std::to_string(r.result) + ")\n";
    }
    text += "  cells visited " + std::to_string(r.cellsVisited) + " of " + std::to_string(r.cellsInRegion) +
            "; frames loaded " + std::to_string(r.framesLoaded) + ", stored " + std::to_string(r.framesStored) +
            ", released " + std::to_string(r.framesReleased) + "\n";
    text += "  flags changed in " + std::to_string(r.entriesChanged) + " entries and " + std::to_string(r.notesChanged) +
            " notes\n";
    auto bit = [&](const char* name, const BitChanges& c) {
        text += std::string("    ") + name + ": " + std::to_string(c.set) + " set, " + std::to_string(c.cleared) + " cleared\n";
    };
    bit("entry no-spacing (0x0800)    ", r.entryNoSpacing);
    bit("note no-spacing (0x00200000) ", r.noteNoSpacing);
    bit("note no-playback (0x00400000)", r.noteNoPlayback);
    const std::vector<std::string> grid = CellGrid(r);
    const int staves = static_cast<int>(r.cells.size());
    // The scale is worked out again only to label the rows.
    const GridScale scale = ScaleFor(staves == 0 ? 0 : static_cast<int>(r.cells[0].size()), staves);
    text += "  staves down, measures across from measure " + MeasureName(1, r.measureNumbers) +
            ": # changed, . visited unchanged, - not reached, blank outside the region\n";
    text += ScaleLine(scale, "# - .");
    for (size_t row = 0; row < grid.size(); ++row) {
        // Row k covers staves k × down + 1 to k × down + down, cut at the last staff: with down 3,
        // row 1 is staves 4-6.
        const int first = static_cast<int>(row) * scale.down + 1;
        text += GridRow(first, std::min(staves, first + scale.down - 1), grid[row], r.staffNames);
    }
    return text;
}

// The counts and the grid are always present. `stoppedAt` is added only for a cancelled run, and
// names and printed measure numbers only when the report carries them.
nlohmann::json RunReportJson(const RunReport& r) {
    nlohmann::json region = {{"startMeasure", r.region.startMeasure}, {"startStaff", r.region.startStaff},
                             {"startPosition", r.region.startPosition}, {"endMeasure", r.region.endMeasure},
                             {"endStaff", r.region.endStaff}, {"endPosition", r.region.endPosition}};
    nlohmann::json report = {
        {"command", r.command},
        {"index", r.index},
        {"region", region},
        {"result", r.result},
        {"cancelled", r.cancelled},
        {"cellsInRegion", r.cellsInRegion},
        {"cellsVisited", r.cellsVisited},
        {"framesLoaded", r.framesLoaded},
        {"framesStored", r.framesStored},
        {"framesReleased", r.framesReleased},
        {"entriesChanged", r.entriesChanged},
        {"notesChanged", r.notesChanged},
        {"bits",
         {{"entryNoSpacing", BitJson(r.entryNoSpacing)},
          {"noteNoSpacing", BitJson(r.noteNoSpacing)},
          {"noteNoPlayback", BitJson(r.noteNoPlayback)}}},
        {"grid", CellGrid(r)},
    };
    if (r.cancelled) report["stoppedAt"] = {{"measure", r.stoppedAtMeasure}, {"staff", r.stoppedAtStaff}};
    if (!r.staffNames.empty()) {  // the staves' names beside their numbers
        // A staff outside the known names gets an empty name.
        auto named = [&](int staff) {
            return staff >= 1 && static_cast<size_t>(staff) <= r.staffNames.size() ? r.staffNames[static_cast<size_t>(staff - 1)] : "";
        };
        report["region"]["startStaffName"] = named(r.region.startStaff);
        report["region"]["endStaffName"] = named(r.region.endStaff);
        if (r.cancelled) report["stoppedAt"]["staffName"] = named(r.stoppedAtStaff);
        report["staffNames"] = r.staffNames;
    }
    if (!r.measureNumbers.empty()) {  // the printed numbers beside the counted ones
        // A measure outside the printed list falls back to its counted number.
        auto printed = [&](int measure) {
            return measure >= 1 && static_cast<size_t>(measure) <= r.measureNumbers.size() ? r.measureNumbers[static_cast<size_t>(measure - 1)]
                                                                                             : std::to_string(measure);
        };
        report["region"]["startMeasurePrinted"] = printed(r.region.startMeasure);
        report["region"]["endMeasurePrinted"] = printed(r.region.endMeasure);
        if (r.cancelled) report["stoppedAt"]["measurePrinted"] = printed(r.stoppedAtMeasure);
        report["measureNumbers"] = r.measureNumbers;
    }
    return report;
}

}  // namespace sim
