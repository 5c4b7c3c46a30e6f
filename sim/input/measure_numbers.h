#pragma once
// The numbers a score prints on its measures, where they differ from the count 1, 2, 3...
// (a pickup numbered 0, a repeat numbered 12a). Empty means the printed numbers are the
// count. Measures are always counted; a printed number is shown beside its index.

#include <string>
#include <vector>

namespace sim {

using MeasureNumbers = std::vector<std::string>;  // [measure - 1]

// "3", or "3 (printed 2)" where the score prints another number on measure 3.
inline std::string MeasureName(int measure, const MeasureNumbers& printed) {
    const std::string counted = std::to_string(measure);
    if (measure < 1 || static_cast<size_t>(measure) > printed.size() || printed[static_cast<size_t>(measure - 1)] == counted)
        return counted;
    return counted + " (printed " + printed[static_cast<size_t>(measure - 1)] + ")";
}

// The measures' printed numbers, or none where each is its count.
inline MeasureNumbers OnlyWhereTheyDiffer(MeasureNumbers printed) {
    for (size_t k = 0; k < printed.size(); ++k)
        if (printed[k] != std::to_string(k + 1)) return printed;
    return {};
}

}  // namespace sim
