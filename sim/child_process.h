#pragma once
// Another program run to its end, as quorla-sim runs the 32-bit build and Node.js: found on
// PATH, its standard output taken where asked, its standard error kept in a file where asked,
// and the signals named passed on to it while this one waits.

#include <string>
#include <vector>

namespace sim {

struct ChildOptions {
    std::string* output = nullptr;   // its standard output, else ours
    std::string errorFile;           // its standard error, else ours
    std::vector<int> passOn;         // sent on to it when this process gets them
};

struct ChildOutcome {
    bool started = false;
    int status = 0;      // as waitpid gives it
    int passedOn = 0;    // the last signal passed on, 0 for none
};

ChildOutcome RunChild(const std::vector<std::string>& words, const ChildOptions& options);

}  // namespace sim
