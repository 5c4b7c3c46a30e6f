#include "sim/validate/validate.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include "sim/common/user_files.h"
#include "sim/common/work_folder.h"
#include "sim/run/bridge.h"
#include "sim/common/json_text.h"
#include "sim/common/input_error.h"
#include "sim/common/printable_text.h"
#include "sim/common/progress_bar.h"
#include "sim/validate/checks.h"
#include "sim/validate/isolation.h"
#include "sim/validate/report.h"

namespace sim {
namespace {

using namespace sim::validate;

struct PlannedCheck {
    const CheckRow* row;
    std::string name;
    int command = -1;
    std::string service;
};

std::string Replaced(std::string text, const std::string& field, const std::string& value) {
    const size_t at = text.find(field);
    if (at != std::string::npos) text.replace(at, field.size(), value);
    return text;
}

bool Matches(const std::string& name, const std::string& pattern) {
    if (pattern.find_first_of("*?[") == std::string::npos) return name.find(pattern) != std::string::npos;
    return fnmatch(("*" + pattern + "*").c_str(), name.c_str(), 0) == 0;  // anywhere in the name, as a plain pattern
}

bool Chosen(const ValidateOptions& o, const std::string& name) {
    if (!o.only.empty() && std::none_of(o.only.begin(), o.only.end(), [&](const std::string& p) { return Matches(name, p); }))
        return false;
    return std::none_of(o.skip.begin(), o.skip.end(), [&](const std::string& p) { return Matches(name, p); });
}

// Every check of the level for this menu, before --only and --skip choose.
std::vector<PlannedCheck> AllChecks(int level, const std::vector<std::string>& menu) {
    std::vector<PlannedCheck> all;
    for (const CheckRow& row : Registry()) {
        if (row.level > level) continue;
        auto add = [&](int command, const std::string& service) {
            std::string name = row.name;
            if (command >= 0)
                name = Replaced(name, "{command}", "command " + std::to_string(command) + " (" + menu[static_cast<size_t>(command)] + ")");
            name = Replaced(name, "{service}", service);
            all.push_back({&row, name, command, service});
        };
        if (row.scope == Scope::kOnce) {
            if (row.level == 1 || !menu.empty()) add(-1, "");
        } else {
            for (int command = 0; command < static_cast<int>(menu.size()); ++command) {
                if (row.scope == Scope::kPerCommand) add(command, "");
                else
                    for (const std::string& service : ServiceNames()) add(command, service);
            }
        }
    }
    return all;
}

// A choice that leaves nothing to run, or names what no check is called, is a mistake a CI
// job must not pass on: the complaint, with the names there are; empty when the choice is sound.
std::string ChoiceFault(const ValidateOptions& o, const std::vector<PlannedCheck>& all, size_t chosen) {
    std::string fault;
    for (const std::vector<std::string>* patterns : {&o.only, &o.skip})
        for (const std::string& p : *patterns)
            if (fault.empty() && std::none_of(all.begin(), all.end(), [&](const PlannedCheck& c) { return Matches(c.name, p); }))
                fault = std::string(patterns == &o.only ? "--only" : "--skip") + " \"" + PrintableText(p) +
                        "\" matches no check of level " + std::to_string(o.level);
    if (fault.empty() && chosen == 0) fault = "--only and --skip leave no check to run";
    if (fault.empty()) return fault;
    fault += "; the checks are:\n";
    std::vector<std::string> seen;
    for (const PlannedCheck& c : all) {
        std::string name = c.service.empty() ? c.name : Replaced(c.name, c.service, "QL_...");
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        fault += "  " + PrintableText(name) + "\n";
        seen.push_back(std::move(name));
    }
    return fault;
}

// The arguments that repeat this validation of one plug-in in the 32-bit build, which
// answers with JSON for this build to report.
std::vector<std::string> ArgumentsFor32BitBuild(const ValidateOptions& o, const std::string& plugin, uint64_t seed,
                                               const std::string& trace) {
    std::vector<std::string> args = {"validate", plugin, "--level", std::to_string(o.level), "--seed", std::to_string(seed),
                                     "--seconds", std::to_string(o.seconds), "--timeout", std::to_string(o.timeout), "--json"};
    if (o.run >= 0) args.insert(args.end(), {"--run", std::to_string(o.run)});
    if (o.strict) args.push_back("--strict");
    if (o.failFast) args.push_back("--fail-fast");
    for (const std::string& p : o.only) args.insert(args.end(), {"--only", p});
    for (const std::string& p : o.skip) args.insert(args.end(), {"--skip", p});
    if (!trace.empty()) args.insert(args.end(), {"--trace", trace});
    return args;
}

void Print(const ValidateOptions& o, const std::string& text) {
    if (o.json) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The first lines of a plug-in's report: its file, and the seed that repeats the run.
std::string Heading(const std::string& plugin, const char* how, uint64_t seed) {
    return "quorla-sim validate " + PrintableText(plugin) + how + "\nseed " + std::to_string(seed) + " (--seed " +
           std::to_string(seed) + " repeats this run)\n";
}

void RunFuzzing(const CheckContext& context) {
    for (const CheckRow& row : Registry())
        if (IsFuzzing(row)) row.body(context);
}

// Level 4: slices of at most two seconds, each in a process of its own, until the budget is
// spent or a run fails; one verdict for them all.
Outcome Fuzz(const ValidateOptions& o, const Isolation& isolation, CheckContext context) {
    context.fuzzSeed = context.seed;
    if (o.run >= 0) {
        context.firstRun = o.run;
        context.onlyOneRun = true;
        Outcome outcome = RunIsolated(isolation, [&] { RunFuzzing(context); });
        if (outcome.verdict == Verdict::kPass) outcome.notes = {"run " + std::to_string(o.run) + " alone"};
        return outcome;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    constexpr int kSliceSeconds = 2;
    // --timeout bounds one run: a slice may take its own two seconds and then that.
    Isolation slices = isolation;
    slices.timeoutSeconds += kSliceSeconds;
    int next = 0;
    StepLine shown;  // on a terminal, how far level 4 has come: it may take minutes
    const auto start = std::chrono::steady_clock::now();
    do {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        shown.Show("level 4: " + std::to_string(next) + " editors and regions drawn, " + std::to_string(seconds) + " of " +
                   std::to_string(o.seconds) + " s");
        context.firstRun = next;
        context.untilNanoseconds =
            std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(kSliceSeconds)).time_since_epoch().count();
        Outcome slice = RunIsolated(slices, [&] { RunFuzzing(context); });
        if (slice.verdict != Verdict::kPass || slice.values[0] < static_cast<uint64_t>(next)) return slice;
        next = static_cast<int>(slice.values[0]) + 1;
    } while (std::chrono::steady_clock::now() < end);
    Outcome passed;
    passed.notes = {std::to_string(next) + " editors and regions drawn from the seed"};
    return passed;
}

// What a probe found is how the plug-in bears calls no editor makes: told, never counted.
Outcome AsProbe(Outcome outcome) {
    std::vector<std::string> found = outcome.failures;
    found.insert(found.end(), outcome.warnings.begin(), outcome.warnings.end());
    if (!found.empty()) outcome.notes = std::move(found);
    outcome.failures.clear();
    outcome.warnings.clear();
    outcome.verdict = Verdict::kPass;
    return outcome;
}

// 0 passed, 1 failed, 2 not a plug-in.
int ValidateOne(const ValidateOptions& o, const std::string& plugin, uint64_t seed, PluginReport& report) {
    report.plugin = plugin;
    report.seed = seed;
    report.level = o.level;
    report.strict = o.strict;
    // The plug-in's working folder: empty, its own, the one place it may write in; gone,
    // with whatever it wrote, when its validation ends.
    const WorkFolder working(TemporaryFolder(), "the plug-in's working folder");
    Isolation isolation{o.timeout, !o.trace.empty(), working.path};
    CheckContext context;
    // Absolute: the checks run in the plug-in's working folder, not where the user named it from.
    context.plugin = std::filesystem::absolute(plugin).string();

    Print(o, Heading(plugin, "", seed));
    const Outcome loads = RunIsolated(isolation, [&] { Registry().front().body(context); });
    // A file the loader refuses is no plug-in; one that loads and misbehaves in its load
    // notification (a stall, a crash, a descriptor left open) fails in a complete report.
    if (loads.verdict == Verdict::kFail && loads.values[kRefusedByTheLoader] == 1) {
        std::fprintf(stderr, "quorla-sim: %s: not a plug-in of this editor (%s)\n", PrintableText(plugin).c_str(),
                     PrintableText(loads.failures.front()).c_str());
        return 2;
    }
    const Outcome probe = RunIsolated(isolation, [&] { ProbeMenu(context); });
    context.menu = probe.notes;
    const std::vector<PlannedCheck> all = AllChecks(o.level, context.menu);
    std::vector<PlannedCheck> plan;
    std::copy_if(all.begin(), all.end(), std::back_inserter(plan), [&](const PlannedCheck& c) { return Chosen(o, c.name); });
    if (const std::string fault = ChoiceFault(o, all, plan.size()); !fault.empty()) {
        std::fprintf(stderr, "quorla-sim: %s: %s", PrintableText(plugin).c_str(), fault.c_str());
        return 2;
    }
    // A menu that could not be read leaves the commands unchecked: that is a failure of its own.
    const bool menuFailed = probe.verdict == Verdict::kFail;
    report.planned = static_cast<int>(plan.size()) + (menuFailed ? 1 : 0);
    Print(o, "level " + std::to_string(o.level) + ": " + std::to_string(report.planned) + " checks\n");

    if (std::any_of(plan.begin(), plan.end(), [](const PlannedCheck& p) { return std::string(p.row->name) == "no state between calls"; }))
        for (int command = 0; command < static_cast<int>(context.menu.size()); ++command) {
            CheckContext alone = context;
            alone.command = command;
            alone.seed = seed;
            const Outcome result = RunIsolated(isolation, [&] { ProbeAlone(alone); });
            context.alone.push_back(result.values[1] == 1 ? result.values[0] : 0);
            for (const std::string& failure : result.failures)
                context.aloneFailures.push_back("command " + std::to_string(command) + ": " + failure);
        }
    bool failed = menuFailed;
    if (menuFailed) {
        report.checks.push_back({1, "the menu, read to plan the checks", probe});
        Print(o, CheckLines(report.checks.back(), o.strict));
    }
    for (size_t k = 0; k < plan.size(); ++k) {
        const PlannedCheck& check = plan[k];
        CheckContext c = context;
        c.command = check.command;
        c.service = check.service;
        c.seed = IsFuzzing(*check.row) ? seed : seed + (k + 1) * 0x9E3779B97F4A7C15ull;
        if (c.alone.empty()) c.alone.assign(context.menu.size(), 0);
        CheckVerdict verdict{check.row->level, check.name, {}, check.row->kind == Kind::kProbe};
        if (check.row == &Registry().front()) verdict.outcome = loads;
        else if (IsFuzzing(*check.row)) verdict.outcome = Fuzz(o, isolation, c);
        else verdict.outcome = RunIsolated(isolation, [&] { check.row->body(c); });
        if (verdict.probe) verdict.outcome = AsProbe(std::move(verdict.outcome));
        failed = failed || CountsAsFailed(verdict.outcome, o.strict);
        Print(o, CheckLines(verdict, o.strict));
        report.checks.push_back(std::move(verdict));
        if (failed && o.failFast) break;
    }
    Print(o, SummaryLine(report));
    return failed ? 1 : 0;
}

int ValidateThrough32BitBuild(const ValidateOptions& o, const std::string& plugin, uint64_t seed, PluginReport& report) {
    namespace fs = std::filesystem;
    const std::string trace = o.trace.empty() ? "" : (TemporaryFolder() / ("quorla-sim-trace-" + std::to_string(getpid()))).string();
    std::string output;
    const int status = BridgeCommand(ArgumentsFor32BitBuild(o, plugin, seed, trace), &output);
    if (!trace.empty()) fs::remove(trace);
    if (status == 2 || status > 128) return status;  // it said why, or a signal ended it
    try {
        report = ReportFromJson(nlohmann::json::parse(output));
    } catch (const nlohmann::json::exception&) {
        throw InputError("the 32-bit build's report on " + plugin + " is not JSON (exit status " + std::to_string(status) + ")");
    }
    report.plugin = plugin;
    Print(o, Heading(plugin, " (through the 32-bit build)", seed) + "level " + std::to_string(o.level) + ": " +
                 std::to_string(report.planned) + " checks\n");
    bool failed = false;
    for (const CheckVerdict& c : report.checks) {
        Print(o, CheckLines(c, o.strict));
        failed = failed || CountsAsFailed(c.outcome, o.strict);
    }
    Print(o, SummaryLine(report));
    return failed || report.checks.size() != static_cast<size_t>(report.planned) ? 1 : 0;
}

void ListRegistry() {
    for (const CheckRow& row : Registry()) {
        std::printf("level %d  %s%s\n", row.level, row.name, row.kind == Kind::kProbe ? kProbeMark : "");
        std::printf("         %s\n", row.what);
    }
    std::printf("{command}: one check per menu item; {service}: one per service the editor exports, each missing in turn\n");
}

}  // namespace

int Validate(const ValidateOptions& options) {
    if (options.list) {
        ListRegistry();
        return 0;
    }
    if (options.plugins.empty()) {
        std::fprintf(stderr, "quorla-sim: validate needs a plug-in file (see quorla-sim validate --help)\n");
        return 2;
    }
    if (options.level < 1 || options.level > 4) {
        std::fprintf(stderr, "quorla-sim: --level %d: levels run from 1 to 4 (see quorla-sim validate --help)\n", options.level);
        return 2;
    }
    try {
        for (const std::string* path : {&options.junit, &options.trace})
            if (!path->empty()) RefuseUnhandedDescriptor(*path);
    } catch (const InputError& error) {
        std::fprintf(stderr, "quorla-sim: %s (see quorla-sim validate --help)\n", PrintableText(error.what()).c_str());
        return 2;
    }
    MakeVerdictsUnreachable();
    const uint64_t seed = options.seedGiven ? options.seed : std::random_device{}() * 65536ull + std::random_device{}();
    std::vector<PluginReport> reports;
    int worst = 0;
    for (const std::string& plugin : options.plugins) {
        PluginReport report;
        int status = 0;
        // A file that is not there, or not to be read, is said so before anything else.
        if (const int fd = open(plugin.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
            std::fprintf(stderr, "quorla-sim: cannot read %s: %s\n", PrintableText(plugin).c_str(), std::strerror(errno));
            worst = 2;
            continue;
        } else {
            close(fd);
        }
        try {
            status = NeedsTheBridge(plugin) ? ValidateThrough32BitBuild(options, plugin, seed, report)
                                                : ValidateOne(options, plugin, seed, report);
        } catch (const ValidatorLacked& error) {
            std::fprintf(stderr, "quorla-sim: %s\n", PrintableText(error.what()).c_str());
            return 2;
        } catch (const InputError& error) {
            std::fprintf(stderr, "quorla-sim: %s\n", PrintableText(error.what()).c_str());
            status = 2;
        }
        worst = std::max(worst, status);
        if (status != 2) reports.push_back(std::move(report));
    }
    if (options.json && !reports.empty()) {
        nlohmann::json out;
        if (options.plugins.size() == 1 && reports.size() == 1) {
            out = PluginReportJson(reports.front());
        } else {
            out["plugins"] = nlohmann::json::array();
            for (const PluginReport& r : reports) out["plugins"].push_back(PluginReportJson(r));
        }
        const std::string text = JsonText(out) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    try {
        // Nothing to say where every plug-in was refused: each file is left as it was.
        if (!options.junit.empty() && !reports.empty()) WriteOutput(options.junit, JunitText(reports));
        if (!options.trace.empty() && !reports.empty()) WriteOutput(options.trace, TraceText(reports));
    } catch (const InputError& error) {
        std::fprintf(stderr, "quorla-sim: %s\n", PrintableText(error.what()).c_str());
        return 2;
    }
    return worst;
}

}  // namespace sim
