#pragma once
// Where a run's time goes, for the benchmarks: with QUORLA_SIM_TIMES set, each Mark prints
// the seconds since the one before, the process's peak memory so far and which build it is
// (the 32-bit one hosts DLLs) to standard error; Mark(nullptr) starts the clock.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace sim {

struct PhaseTimes {
    static void Mark(const char* phase) {
        static const bool shown = std::getenv("QUORLA_SIM_TIMES") != nullptr;
        static auto last = std::chrono::steady_clock::now();
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (phase == nullptr) {
            last = now;
            return;
        }
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "quorla-sim (%zu-bit): %.3f s, peak %ld MB: %s\n", 8 * sizeof(void*),
                     std::chrono::duration<double>(now - last).count(), static_cast<long>(usage.ru_maxrss) / 1024, phase);
        last = now;
    }
};

}  // namespace sim
