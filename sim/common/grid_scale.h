#pragma once
// The text grids of a score (staves down, measures across) on a terminal: a large score's
// grid covers several measures with a column and several staves with a row, and says so.

#include <string>
#include <vector>

#include "sim/common/printable_text.h"

namespace sim {

struct GridScale {
    int across = 1;  // measures a column covers
    int down = 1;    // staves a row covers
};

inline constexpr int kGridColumns = 100, kGridRows = 40;

inline GridScale ScaleFor(int measures, int staves, int columns = kGridColumns, int rows = kGridRows) {
    return {measures > columns ? (measures + columns - 1) / columns : 1, staves > rows ? (staves + rows - 1) / rows : 1};
}

// The line that says how a grid is compressed, empty where each cell is one staff's measure.
inline std::string ScaleLine(const GridScale& scale, const char* precedence) {
    if (scale.across == 1 && scale.down == 1) return "";
    auto many = [](int n, const char* one, const char* more) { return std::to_string(n) + " " + (n == 1 ? one : more); };
    return "  each column covers " + many(scale.across, "measure", "measures") + ", each row " + many(scale.down, "staff", "staves") +
           "; a cell shows the first of " + precedence + " among them\n";
}

// A row of a grid: its first staff, or its staves ("4-6") where it covers several, its marks,
// and the staff's name where it covers one the score names.
inline std::string GridRow(int firstStaff, int lastStaff, const std::string& marks, const std::vector<std::string>& staffNames) {
    std::string label = firstStaff == lastStaff ? std::to_string(firstStaff) : std::to_string(firstStaff) + "-" + std::to_string(lastStaff);
    const bool named = firstStaff == lastStaff && firstStaff >= 1 && static_cast<size_t>(firstStaff) <= staffNames.size();
    return std::string(label.size() < 9 ? 9 - label.size() : 0, ' ') + label + " |" + marks + "|" +
           (named ? " " + PrintableText(staffNames[static_cast<size_t>(firstStaff - 1)]) : "") + "\n";
}

}  // namespace sim
