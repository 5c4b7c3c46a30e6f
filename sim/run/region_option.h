#pragma once
// Regions on the command line: FIRST-LAST, each MEASURE:STAFF with an optional @POSITION,
// for example 3:1-5:2 or 3:1@256-5:2@1024. Without positions the first and last measures
// are taken whole. A measure is counted from 1, or written mNUMBER for the measure the
// score prints NUMBER on (m0:1-m12:2: from the pickup numbered 0 to the measure numbered 12).

#include <string>
#include <vector>

#include "editor/score.h"
#include "editor/standin_editor.h"

namespace sim {

standin::Selection ParseRegion(const std::string& text, const standin::Score& score,
                               const std::vector<std::string>& measureNumbers = {});  // throws InputError
standin::Selection WholeScoreRegion(const standin::Score& score);

}  // namespace sim
