#pragma once
// What a run of a command must and should have been, judged from the editor that served it.
//   Interface rules, for any plug-in and any item: failures.
//   The promises of the four flag commands (an item whose menu text is one of them), beyond
//   the interface: failures where the interface's calls show them, warnings otherwise.

#include <map>
#include <string>
#include <vector>

#include "editor/standin_editor.h"

namespace sim::validate {

// Whatever the editor did: nothing misused, every frame released, the edit closed as often
// as it was opened (once at most), after a cancel the answer 0.
std::vector<std::string> RunFaults(const standin::Editor& editor, int16_t result);
// A flag command's run with every service and a readable score besides: the edit opened,
// progress for every cell of the region, the answer 1 when not cancelled.
std::vector<std::string> OrdinaryRunFaults(const standin::Editor& editor, int16_t result, const standin::Selection& selection);

// One of the four flag commands' run, from the editor's call log (kept while logCalls is
// set) and the frames it stored (FlagRuleWatch before the run): one frame lent at a time,
// each loaded once and stored at most once, the layer asked about in every cell, progress
// once per cell in walk order, only flag bits changed; over an empty region, no cell and the
// edit opened and closed with 0, the answer 1; and the walk's model: exactly the entries and
// notes the command changes, by region, layers shown, frames delivered, positions and bits,
// each such frame handed back to the editor, and nothing else changed; the first difference
// is named.
// A flag command's loads each after its own cell's progress call, where the editor's cancel
// reaches it; the first that is not, named (a failure: a cancel would come a cell late).
std::vector<std::string> FlagRunFaults(const standin::Editor& editor);

struct StoreChanges {
    std::vector<std::string> warnings;  // bytes other than flag bits changed in stored frames
    standin::Score before;              // the score as the run found it
    std::map<standin::Cell, std::vector<standin::EntryBytes>> stored;  // each frame as last handed over
};
void FlagRuleWatch(standin::Editor& editor, StoreChanges& changes);
// The model's number of a flag command by its menu text ("Spacing OFF" 0 to "Playback ON"
// 3), or -1 for any other command.
int FlagCommandOf(const std::string& menuText);
std::vector<std::string> FlagRuleWarnings(const standin::Editor& editor, int16_t result, const standin::Selection& selection,
                                          const StoreChanges& changes, int flagCommand);

int64_t CellsOf(const standin::Selection& selection);  // 0 for a reversed region

}  // namespace sim::validate
