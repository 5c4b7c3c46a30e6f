#pragma once
// quorla-sim validate: a conformance check of any plug-in of the editor's interface, in the
// manner of an audio host's plug-in validator. Its checks are one registry (checks.cpp):
//   level 1, loading: the six entry points, their answers, the menu records, any order;
//   level 2, running: each command over a score, with layers shown and hidden, cancelled,
//            twice, and commands one after another;
//   level 3, a hostile editor: services missing, frames refused, counts out of range,
//            reversed regions and regions ending at 32767, a cancel at every cell;
//   level 4, fuzzing: editors and regions drawn from the seed, for a time budget.
// A breach of the interface fails its check. A breach of what a flag command promises
// beyond the interface (one frame at a time, only flag bits changed, no state between
// calls, ...) is a warning, which --strict makes a failure. Every check runs the plug-in in
// a process of its own (isolation.cpp), so that nothing the plug-in does, crash, hang,
// exit, fork, print or close descriptors, can lose, fake or double a verdict.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ValidateOptions {
    std::vector<std::string> plugins;
    int level = 2;
    uint64_t seed = 0;
    bool seedGiven = false;
    int seconds = 10;  // level 4's budget
    int timeout = 10;  // how long one check may take before it counts as hung
    int run = -1;      // level 4: replay this run of the seed alone
    bool json = false;
    bool strict = false;  // warnings fail
    bool failFast = false;  // stop at the first check that fails
    bool list = false;    // print the registry and stop
    std::vector<std::string> only;  // check names to keep (substrings); empty keeps all
    std::vector<std::string> skip;  // check names to leave out (substrings)
    std::string junit;
    std::string trace;  // the service calls of every check that did not pass
};

// 0 when every check passed, 1 when one failed, 2 for bad arguments or a file that is not
// a plug-in.
int Validate(const ValidateOptions& options);

}  // namespace sim
