// quorla-sim run: one command over a region of a score, through the plug-in file, as the
// editor runs it. The pipeline: the score read (input), the request made of the options and
// run here or across the bridge (run), the outputs written as one transaction (output),
// then the report.

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "sim/cli/shared_options.h"
#include "sim/cli/subcommands.h"
#include "sim/common/json_text.h"
#include "sim/common/phase_times.h"
#include "sim/common/printable_text.h"
#include "sim/input/score_input.h"
#include "sim/output/outputs.h"
#include "sim/run/region_option.h"
#include "sim/run/run.h"

namespace sim {
namespace {

// The run subcommand's parsed options, shared between the CLI11 callbacks and RunOnScore.
struct RunOptions {
    std::string command;
    ScoreSource source;
    std::string region;
    std::vector<int> hiddenLayers;
    int cancelAfter = -1;  // cells visited before the editor cancels; -1: never
    OutputPaths outputs;
    bool wholeScore = false;
    bool withoutColours = false;
    bool json = false;
};

// With no --region the whole score is used. Otherwise the text is resolved against the loaded
// score's own measure numbers, staff names and abbreviations.
RunRequest RequestOf(const RunOptions& options, const std::string& plugin, const LoadedScore& loaded) {
    RunRequest request;
    request.plugin = plugin;
    request.command = options.command;
    request.region = options.region.empty() ? WholeScoreRegion(loaded.score) : ParseRegion(options.region, loaded.score, loaded.measureNumbers, loaded.staffNames,
                                                                                            loaded.staffAbbreviations);
    // The cast index stays within the four layers because --hide-layers is range-checked to 0 to
    // 3. A layer given twice just sets the same entry again.
    for (int layer : options.hiddenLayers) request.hiddenLayers[static_cast<size_t>(layer)] = true;
    request.cancelAfter = options.cancelAfter;
    return request;
}

// In JSON form, the score summary, the warnings and the outputs are all added to the report's one
// object before it is printed. In text form they follow one another: the summary, the report, then
// the outputs.
void Report(const RunOptions& options, const LoadedScore& loaded, const RunReport& report, const OutputFiles& files) {
    FILE* const to = ReportStream(options.outputs);
    if (options.json) {
        nlohmann::json json = RunReportJson(report);
        json["score"] = loaded.summary;
        json["warnings"] = loaded.warnings;
        ReportOutputs(files, to, &json);
        std::fprintf(to, "%s\n", JsonText(json).c_str());
    } else {
        std::fprintf(to, "%s\n%s", PrintableText(loaded.summary).c_str(), PrintableText(ReportText(report), true).c_str());
        ReportOutputs(files, to, nullptr);
    }
}

// The two words typed the other way round (`run song.mxl "Playback OFF"`): the command names
// a file and the score does not, so say which goes first rather than "cannot read Playback OFF".
void RefuseSwappedWords(const RunOptions& options) {
    // The refusal fires only when the score is a named file (not empty and not "-") that stat
    // cannot find, and the command text names a path that stat can find. In every other case the
    // function returns and the run goes on.
    struct stat command {}, score {};
    if (options.source.scoreFile.empty() || options.source.scoreFile == "-" || stat(options.command.c_str(), &command) != 0 ||
        stat(options.source.scoreFile.c_str(), &score) == 0)
        return;
    throw InputError("\"" + options.source.scoreFile + "\" is no file, and the command \"" + options.command +
                     "\" is one: the command comes first, then the score (quorla-sim run \"" + options.source.scoreFile + "\" " +
                     options.command + ")");
}

// The steps run in order. Swapped words are refused first, then the bridge is started, the score
// read, and the output paths checked, all before the plug-in runs. Only after that are the results
// written and reported.
int RunOnScore(const RunOptions& options, const std::string& plugin) {
    const CtrlCCancels interrupts;
    try {
        RefuseSwappedWords(options);
        PreparedRun prepared(plugin);  // a DLL's 32-bit build starts while the score is read
        LoadedScore loaded = LoadScore(options.source);
        CheckOutputs(options.outputs, loaded);
        PrintScoreWarnings(loaded);
        const RunRequest request = RequestOf(options, plugin, loaded);
        // A copy is kept only when an output needs the score as it was, because the loaded score
        // is moved into the run.
        const standin::Score before = NeedsScoreBefore(options.outputs) ? loaded.score : standin::Score{};
        RunResult result = prepared.Run(request, std::move(loaded.score), NeedsChangesKept(options.outputs), NeedsCallsKept(options.outputs));
        if (result.status != 0) return result.status;  // the 32-bit build said why
        RunReport& report = result.report;
        // The report takes the loaded score's measure numbers and staff names, so its text names
        // them as the score does.
        report.measureNumbers = loaded.measureNumbers;
        report.staffNames = loaded.staffNames;
        // For example "Playback OFF over " and the region text, with ", until the user cancelled"
        // added when the run was cancelled.
        const std::string caption = report.command + " over " + RegionText(report.region, loaded.measureNumbers, loaded.staffNames) +
                                    (report.cancelled ? ", until the user cancelled" : "");
        const OutputFiles files = WriteOutputs(options.outputs, {loaded, before, result.score, &report, caption, {}, options.wholeScore, {}, options.withoutColours, {}});
        Report(options, loaded, report, files);
        PhaseTimes::Mark("the report and outputs");
        // Exit code 0 only when the plug-in answered 1, otherwise 1. Input errors take
        // RefuseInput's code instead.
        return report.result == 1 ? 0 : 1;
    } catch (const InputError& error) {
        return RefuseInput(error, "run");
    }
}

}  // namespace

// The options are held in a shared_ptr that the callback captures, so they outlive this function.
// The plug-in string is shared with the other subcommands by reference.
Subcommand AddRunCommand(CLI::App& app, std::string& plugin) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = app.add_subcommand("run", "run one command over a region of a score");
    run->add_option("COMMAND", options->command, "a menu text (\"Playback OFF\") or its index")->required();
    AddScoreOptions(*run, options->source);
    run->add_option("--region", options->region, std::string("the region, one of: ") + kRegionForms + "; the whole score without it");
    // The 0 to 3 range check here is what keeps the layer index in RequestOf within bounds.
    run->add_option("--hide-layers", options->hiddenLayers, "layers the editor does not show, e.g. 1,3")->delimiter(',')->check(CLI::Range(0, 3));
    run->add_option("--cancel-after", options->cancelAfter, "cancel after N cells, as a user would")->check(CountUpTo(INT32_MAX));
    AddOutputOptions(*run, options->outputs, true);
    run->add_flag("--whole-score", options->wholeScore,
                  "--notation and --midi: every measure, not the region's with one measure either side");
    run->add_flag("--without-colours", options->withoutColours,
                  "--musicxml-out: the flags marked, no note coloured (after undoing every change, the file as it came)");
    run->add_flag("--json", options->json, "print the result as one JSON object");
    run->add_option("--plugin", plugin, "the plug-in file (a Windows DLL runs in the 32-bit build)");
    return {run, [options, &plugin] { return RunOnScore(*options, plugin); }};
}

}  // namespace sim
