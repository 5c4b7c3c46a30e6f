#pragma once
// quorla-sim validate: a conformance check of any plug-in of the editor's interface, in the
// manner of an audio host's plug-in validator. It checks what the interface guarantees,
// nothing of what a plug-in's commands mean:
//   level 1, loading: the six entry points, their answers, the menu records;
//   level 2, running: each command over a score, with layers shown and hidden, cancelled;
//   level 3, a hostile editor: services missing, frames refused, counts out of range,
//            reversed regions and regions ending at 32767, a cancel at every cell;
//   level 4, fuzzing: editors and regions drawn from the seed, for a time budget.
// Every check runs the plug-in in a child process with a timeout, so that a crash or a hang
// is a named failure.

#include <cstdint>
#include <string>

namespace sim {

struct ValidateOptions {
    std::string plugin;
    int level = 2;
    uint64_t seed = 0;
    bool seedGiven = false;
    int seconds = 10;  // level 4's budget
    int timeout = 10;  // how long one check may take before it counts as hung
    bool json = false;
    std::string junit;
};

// 0 when every check passed, 1 when one failed, 2 for a file that is not a plug-in.
int Validate(const ValidateOptions& options);

}  // namespace sim
