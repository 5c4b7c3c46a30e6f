#pragma once
// The validator's checks: one registry, a row per check, with its level, its name, what it
// checks and its body. A row's name may hold "{command}" (one check per menu item) and
// "{service}" (one per service the editor exports, each missing in turn). Adding a check is
// adding a row.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim::validate {

struct CheckContext {
    std::string plugin;
    std::vector<std::string> menu;  // the menu texts, as a probe found them
    int command = -1;
    std::string service;
    uint64_t seed = 0;  // this check's own draws (handles, startRefs)
    // "no state between calls": each command's result alone, run first in a fresh process.
    std::vector<uint64_t> alone;
    std::vector<std::string> aloneFailures;  // what went wrong in those runs: this check's failures
    // Level 4: the runs from `firstRun` on until `untilSeconds` (a steady-clock time), or
    // only `firstRun` when `onlyOneRun`; the number of the last run done is handed back.
    uint64_t fuzzSeed = 0;
    int firstRun = 0;
    bool onlyOneRun = false;
    int64_t untilNanoseconds = 0;
};

enum class Scope { kOnce, kPerCommand, kPerCommandAndService };

// A rule fails what the interface forbids under the calls an editor makes. A probe makes
// calls no editor makes (no region, an index the menu does not list): it reports how the
// plug-in bears them, and is never failed or warned, with --strict or without.
enum class Kind { kRule, kProbe };

struct CheckRow {
    int level;
    const char* name;
    Scope scope;
    Kind kind;
    const char* what;
    void (*body)(const CheckContext& context);
};

std::span<const CheckRow> Registry();
bool IsFuzzing(const CheckRow& row);  // run in slices until the time budget is spent

// The slot a check hands 1 back in when the file is no plug-in the editor's loader takes (no
// such file, another format, an entry point missing), as opposed to one that loads and then
// misbehaves.
constexpr size_t kRefusedByTheLoader = 3;

// Probes, not checks: the menu texts (as notes), and one command's result alone (handed back).
void ProbeMenu(const CheckContext& context);
void ProbeAlone(const CheckContext& context);

// The services an editor exports, each missing in turn at level 3.
std::vector<std::string> ServiceNames();

}  // namespace sim::validate
