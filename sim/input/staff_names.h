#pragma once
// The names of a score's staves, as a musician knows them: its part's name, and where a part
// has more than one staff which of them ("Piano, lower"). A MusicXML score names them; a
// JSON or generated score has none (empty), and its staves are known by number alone.

#include <string>
#include <vector>

namespace sim {

using StaffNames = std::vector<std::string>;  // [staff - 1]

// "2", or "2 (Violin II)" where the score names staff 2.
inline std::string StaffName(int staff, const StaffNames& names) {
    const std::string counted = std::to_string(staff);
    if (staff < 1 || static_cast<size_t>(staff) > names.size() || names[static_cast<size_t>(staff - 1)].empty()) return counted;
    return counted + " (" + names[static_cast<size_t>(staff - 1)] + ")";
}

// "staves 2-3", "staff 2 (Violin II)", "staves 1 (Piano, upper) to 3 (Flute)".
inline std::string StavesText(int first, int last, const StaffNames& names) {
    if (first == last) return "staff " + StaffName(first, names);
    if (names.empty()) return "staves " + std::to_string(first) + "-" + std::to_string(last);
    return "staves " + StaffName(first, names) + " to " + StaffName(last, names);
}

}  // namespace sim
