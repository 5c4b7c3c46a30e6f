#pragma once
// Regions on the command line, as musicians say them:
//   5-12                  measures 5 to 12, every staff (m5-m12: by the numbers the score
//                         prints; 5 alone: measure 5)
//   3:1-5:2               measure 3 of staff 1 to measure 5 of staff 2, whole measures
//   3:1@256-5:2@1024      from position 256 of the first to before position 1024 of the last
//   5:"Violin II"-12:"Violin II"   a staff by its name, or a part's by the part's name (its
//                         first staff where the region starts, its last where it ends);
//                         a name is matched without regard to case, the quotes optional
//                         (a name of digits needs them), else the part's abbreviation
//   40-52:Viola, Viola:40-52   one staff over measures 40 to 52
// Between measures, '..' and an en or em dash are a '-' too (40..52, 40–52).
// A measure is counted from 1, or written mNUMBER for the measure the score prints NUMBER on
// (m0:1-m12:2: from the pickup numbered 0 to the measure numbered 12).

#include <string>
#include <vector>

#include "editor/score.h"
#include "editor/standin_editor.h"
#include "sim/input/staff_names.h"

namespace sim {

// The forms above with an example of each, for --help and for the message of a wrong region.
inline constexpr const char* kRegionForms =
    "5-12 (measures 5 to 12, every staff), m5-m12 (by printed numbers), 3:1-5:2 (measure 3 of staff 1 to measure 5 of "
    "staff 2), 3:1@256-5:2@1024 (positions in the first and last measure), 5:\"Violin II\"-12:\"Violin II\" (staves by name), "
    "40-52:Viola (one staff)";

// `abbreviations`: each staff's as the score prints it on later systems, where it does.
standin::Selection ParseRegion(const std::string& text, const standin::Score& score, const std::vector<std::string>& measureNumbers = {},
                               const StaffNames& staffNames = {}, const StaffNames& abbreviations = {});  // throws InputError
standin::Selection WholeScoreRegion(const standin::Score& score);

}  // namespace sim
