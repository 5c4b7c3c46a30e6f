#pragma once
// A score's flags at a glance: one character per staff and measure.

#include <nlohmann/json.hpp>
#include <string>

#include "editor/score.h"

namespace sim {

std::string ScoreFlagsText(const standin::Score& score);
// The same as one object: the counts, and each staff's marks as a string, measures across.
nlohmann::json ScoreFlagsJson(const standin::Score& score);

}  // namespace sim
