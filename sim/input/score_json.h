#pragma once
// The project's JSON score format: staves, measures and the frames that hold entries.
//
//   {"staves": 2, "measures": 4,
//    "frames": [{"staff": 1, "measure": 1, "layer": 0,
//                "entries": [{"position": 0, "flags": "0x0000", "notes": ["0x00000000"]}]}]}
//
// "measureNumbers" (optional) lists the number the score prints on each measure.
//
// Flags are numbers or hexadecimal strings; every note is its flag word. Frames not listed
// are empty.

#include <string>
#include <vector>

#include "editor/score.h"
#include "sim/common/user_files.h"

namespace sim {

// With `measureNumbers`, the score's printed measure numbers come there ("measureNumbers",
// optional: one string per measure).
standin::Score ParseScoreJson(const std::string& text, const std::string& fileName,
                              std::vector<std::string>* measureNumbers = nullptr);  // throws InputError
standin::Score ReadScoreJson(const std::string& path);
void WriteScoreJson(const standin::Score& score, OutputSink& out, const std::vector<std::string>& measureNumbers = {});
std::string ScoreJsonText(const standin::Score& score);
void WriteScoreJson(const standin::Score& score, const std::string& path,
                    const std::vector<std::string>& measureNumbers = {});  // as WriteOutput writes

}  // namespace sim
