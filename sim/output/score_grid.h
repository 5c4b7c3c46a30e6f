#pragma once
// A score's flags at a glance: one character per staff and measure.

#include <nlohmann/json.hpp>
#include <string>

#include "editor/score.h"
#include "sim/input/staff_names.h"

namespace sim {

// A line per staff, named where the score names it; a large score's grid compressed as the
// run's is, with a line that says how.
std::string ScoreFlagsText(const standin::Score& score, const StaffNames& names = {});
// The same as one object: the counts, and each staff's marks as a string, measures across.
nlohmann::json ScoreFlagsJson(const standin::Score& score);

}  // namespace sim
