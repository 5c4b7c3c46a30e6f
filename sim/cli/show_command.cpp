// quorla-sim show: a score's flags, as read, without a plug-in.

#include <cstdio>
#include <memory>

#include "sim/cli/shared_options.h"
#include "sim/cli/subcommands.h"
#include "sim/common/json_text.h"
#include "sim/common/printable_text.h"
#include "sim/input/score_input.h"
#include "sim/output/outputs.h"
#include "sim/output/score_grid.h"

namespace sim {
namespace {

// Filled in by the parse through the options AddShowCommand binds, and read once by ShowScore;
// nothing changes it after that.
struct ShowOptions {
    ScoreSource source;
    OutputPaths outputs;
    bool json = false;
};

// Loads the score, then checks the requested outputs before printing warnings or writing files. A
// refused output therefore stops the command before any file is written. No plug-in runs, so the
// loaded score is passed twice to WriteOutputs.
int ShowScore(const ShowOptions& options) {
    try {
        const LoadedScore loaded = LoadScore(options.source);
        CheckOutputs(options.outputs, loaded);
        PrintScoreWarnings(loaded);
        const OutputFiles files = WriteOutputs(options.outputs, {loaded, loaded.score, loaded.score, nullptr, "the flags of " + loaded.summary, {}, true, {}, false, {}});
        FILE* const to = ReportStream(options.outputs);
        if (options.json) {
            nlohmann::json out = ScoreFlagsJson(loaded.score);
            out["score"] = loaded.summary;
            out["warnings"] = loaded.warnings;
            // measureNumbers and staffNames are added only when the score has them, so a plain
            // score's JSON leaves those keys out.
            if (!loaded.measureNumbers.empty()) out["measureNumbers"] = loaded.measureNumbers;
            if (!loaded.staffNames.empty()) out["staffNames"] = loaded.staffNames;
            ReportOutputs(files, to, &out);
            std::fprintf(to, "%s\n", JsonText(out).c_str());
        } else {
            // The text form prints the summary, then the grid, then the output report; the JSON
            // form puts the report into the object before printing it once.
            std::fprintf(to, "%s\n%s", PrintableText(loaded.summary).c_str(), ScoreFlagsText(loaded.score, loaded.staffNames).c_str());
            ReportOutputs(files, to, nullptr);
        }
        return 0;
    } catch (const InputError& error) {
        // Any InputError from loading, checking or writing ends here with status 2 and a pointer
        // to show's help.
        return RefuseInput(error, "show");
    }
}

}  // namespace

Subcommand AddShowCommand(CLI::App& app) {
    auto options = std::make_shared<ShowOptions>();
    CLI::App* show = app.add_subcommand("show", "a score's flags as a grid of staves by measures");
    AddScoreOptions(*show, options->source);
    AddOutputOptions(*show, options->outputs, false);
    show->add_flag("--json", options->json, "print the score's flags as one JSON object");
    // The lambda shares ownership of the options, so they outlive this function and are still
    // there when the parsed command runs.
    return {show, [options] { return ShowScore(*options); }};
}

}  // namespace sim
