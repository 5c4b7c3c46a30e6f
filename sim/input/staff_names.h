#pragma once
// The names of a score's staves, as a musician knows them: its part's name, and where a part
// has more than one staff which of them ("Piano, lower"). A MusicXML score names them; a
// JSON or generated score has none (empty), and its staves are known by number alone.

#include <string>
#include <vector>

namespace sim {

using StaffNames = std::vector<std::string>;  // [staff - 1]

// Staff `staff` (from 1) of a part named `part` with `staves` staves: the part's name alone,
// ", upper" and ", lower" for two, ", staff N" for more.
inline std::string PartStaffName(const std::string& part, int staff, int staves) {
    if (staves == 1 || part.empty()) return part;
    if (staves == 2) return part + (staff == 1 ? ", upper" : ", lower");
    return part + ", staff " + std::to_string(staff);
}

// Which staff of its part the words after "PART, " say (1 for "upper"), as PartStaffName
// writes them; 0 where they are not such words.
inline int StaffOfPart(const std::string& suffix) {
    if (suffix == "upper") return 1;
    if (suffix == "lower") return 2;
    if (suffix.rfind("staff ", 0) != 0 || suffix.size() < 7 || suffix.size() > 11) return 0;
    if (suffix.find_first_not_of("0123456789", 6) != std::string::npos) return 0;
    return std::stoi(suffix.substr(6));
}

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
