#pragma once
// The date quorla-sim writes into an output that carries one (a new .mxl archive's members,
// the PDF): SOURCE_DATE_EPOCH where the user sets it, else 2000-01-01, so that the same run
// writes the same bytes.

#include <cstdlib>
#include <ctime>
#include <string>

namespace sim {

inline constexpr time_t kDefaultOutputDate = 946684800;  // 2000-01-01 00:00 UTC

inline time_t OutputDate() {
    const char* const epoch = std::getenv("SOURCE_DATE_EPOCH");
    return epoch != nullptr && *epoch != '\0' ? static_cast<time_t>(std::strtoll(epoch, nullptr, 10)) : kDefaultOutputDate;
}

// For the programs that write a dated output for quorla-sim (rsvg-convert's PDF).
inline void DateChildOutputs() { setenv("SOURCE_DATE_EPOCH", std::to_string(OutputDate()).c_str(), 1); }

}  // namespace sim
