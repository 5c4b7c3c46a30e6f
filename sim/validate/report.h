#pragma once
// What the validator prints and writes: a line per check as it ends, the summary, one JSON
// object, JUnit XML, the trace of the checks that did not pass. Every text from a plug-in
// arrives here already printable (isolation.cpp); what is printed is escaped for its format.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/validate/isolation.h"

namespace sim::validate {

struct CheckVerdict {
    int level = 0;
    std::string name;
    Outcome outcome;
    bool probe = false;  // calls no editor makes: what it found is told, never counted
};

// How --list and the report mark a probe after its name.
constexpr const char* kProbeMark = " (a probe of calls no editor makes: reported, never failed)";

struct PluginReport {
    std::string plugin;
    uint64_t seed = 0;
    int level = 0;
    bool strict = false;
    int planned = 0;
    std::vector<CheckVerdict> checks;
};

// "PASS", "WARN" or "FAIL"; with strict, a warning fails.
const char* VerdictWord(const Outcome& outcome, bool strict);
bool CountsAsFailed(const Outcome& outcome, bool strict);

std::string CheckLines(const CheckVerdict& check, bool strict);  // the check's line and what it found
std::string SummaryLine(const PluginReport& report);
nlohmann::json PluginReportJson(const PluginReport& report);
PluginReport ReportFromJson(const nlohmann::json& json);  // as the 32-bit build printed it
std::string JunitText(const std::vector<PluginReport>& reports);
std::string TraceText(const std::vector<PluginReport>& reports);

}  // namespace sim::validate
