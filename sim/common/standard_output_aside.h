#pragma once
// While a plug-in is loaded, what it prints goes to standard error: standard output carries
// quorla-sim's own report (its JSON, or an output written to "-"), which a plug-in's printf
// would corrupt.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace sim {

struct StandardOutputAside {
    int saved = -1;
    StandardOutputAside() {
        std::fflush(stdout);
        saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);  // not for a program the plug-in starts
        if (saved >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            close(saved);
            saved = -1;
        }
    }
    ~StandardOutputAside() {
        std::fflush(stdout);  // the plug-in's buffered text, to standard error still
        if (saved < 0) return;
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    StandardOutputAside(const StandardOutputAside&) = delete;
    StandardOutputAside& operator=(const StandardOutputAside&) = delete;
};

}  // namespace sim
