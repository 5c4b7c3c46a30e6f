#pragma once
// A picture of a score's flags as SVG, and with a run's report, of what the run changed:
// staves down, measures across in systems of a few measures each, every entry at its
// position within its measure in the lane of its layer, every note coloured by its flags,
// the region shaded with its bounds drawn where they cut a measure, and a legend. A score
// too large to draw entry by entry is drawn as blocks of measures and staves instead.
//
// Marks carry classes that say what they are: "note", "rest", "entry-flag", each also
// "changed" where the run changed that flag word, and "block" in the large view.

#include <string>
#include <vector>

#include "editor/score.h"
#include "sim/run/run_report.h"

namespace sim {

// `report` null: the score as it stands (show). Otherwise the report of the run that left
// the score so, gathered with keepChanges. Measures are labelled by their count, with the
// printed number beside it where `measureNumbers` has another.
std::string ScoreSvg(const standin::Score& score, const RunReport* report, const std::vector<std::string>& measureNumbers = {},
                     const StaffNames& staffNames = {});

}  // namespace sim
