#pragma once
// What one command did to a score, gathered from the stand-in editor as the plug-in runs:
// the cells it visited, the frames it loaded, stored and released, and every flag bit it
// set or cleared.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/score.h"
#include "editor/score_changes.h"
#include "editor/standin_editor.h"
#include "sim/common/grid_scale.h"
#include "sim/input/measure_numbers.h"
#include "sim/input/staff_names.h"

namespace sim {

struct BitChanges {
    int set = 0;
    int cleared = 0;
};

enum class CellMark : char { kOutside = ' ', kVisited = '.', kChanged = '#', kNotReached = '-' };

struct RunReport {
    std::string command;
    int index = 0;
    standin::Selection region;
    int16_t result = 0;
    int cellsInRegion = 0;
    int cellsVisited = 0;
    int framesLoaded = 0;
    int framesStored = 0;
    int framesReleased = 0;
    int entriesChanged = 0;
    int notesChanged = 0;
    BitChanges entryNoSpacing, noteNoSpacing, noteNoPlayback;
    bool cancelled = false;
    int stoppedAtStaff = 0;
    int stoppedAtMeasure = 0;
    std::vector<std::vector<CellMark>> cells;  // [staff - 1][measure - 1]
    std::vector<std::string> measureNumbers;   // as the score prints them, where they differ from the count
    StaffNames staffNames;                      // where the score names its staves
    bool keepChanges = false;                   // fill `changes`, for a picture of them
    std::vector<standin::FlagChange> changes;   // every flag word changed, where keepChanges
    bool keepCalls = false;                     // fill `calls`, for a trace of them
    std::vector<standin::ServiceCall> calls;    // every call the plug-in made of the editor, where keepCalls
};

// Follows the editor's stores into `report` (BeginReport, then RecordStore for each); call
// FinishReport with the editor's counts after the run. Run elsewhere (the 32-bit build),
// the same three calls replay the stores it hands back.
void WatchRun(standin::Editor& editor, RunReport& report);
void BeginReport(const standin::Score& score, RunReport& report);
int CellsInRegion(const standin::Score& score, const standin::Selection& region);  // inside the score
void RecordStore(const standin::Cell& cell, const standin::Frame& before, const standin::Frame& after, RunReport& report);
void FinishReport(const standin::EditorCounts& counts, int16_t result, RunReport& report);

std::string ReportText(const RunReport& report);
// "measures 3-10, staves 1-2, from position 1024 of the first", measures as printed.
std::string RegionText(const standin::Selection& region, const std::vector<std::string>& measureNumbers,
                       const StaffNames& staffNames = {});
nlohmann::json RunReportJson(const RunReport& report);
// The cells as rows of characters, at most `columns` wide and `rows` high: larger scores
// are shown in blocks, each marked by the most telling cell within it.
std::vector<std::string> CellGrid(const RunReport& report, int columns = kGridColumns, int rows = kGridRows);

}  // namespace sim
