#pragma once
// How large a score quorla-sim reads, whatever its format: every cell costs the editor four
// frames even when empty, so a small file must not make a score of gigabytes.

#include <cstdint>

namespace sim {

inline constexpr int64_t kMostCellsRead = 1'000'000;  // staves times measures: about 224 MB of empty frames

}  // namespace sim
