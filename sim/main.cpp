// quorla-sim: the plug-in run on a score from the command line, through the same entry
// points and services as in the editor.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>

#include "editor/plugin.h"
#include "sim/bridge.h"
#include "sim/commands.h"
#include "sim/output_file.h"
#include "sim/phase_times.h"
#include "sim/printable_text.h"
#include "sim/signal_scope.h"
#include "sim/validate/validate.h"

namespace {

// A count the user gives: digits only, so that "-1" is refused rather than wrapped round.
const CLI::Validator kCount(
    [](std::string& text) {
        return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? "expected a whole number, 0 or more"
                                                                                         : std::string();
    },
    "COUNT");

}  // namespace

int main(int argc, char** argv) try {
    sim::PhaseTimes::Mark(nullptr);
    sim::SetCommandLine(argc, argv);
    CLI::App app{"quorla-sim: run the regionflags plug-in on a score as the Quorla editor would"};
    app.set_version_flag("--version", "quorla-sim " REGIONFLAGS_VERSION);
    std::string plugin = standin::PluginBesideProgram(argv[0]);
    app.add_option("--plugin", plugin, "the plug-in file (default: the one beside this program)");

    CLI::App* list = app.add_subcommand("list", "the plug-in's menu items and descriptions");
    list->add_option("--plugin", plugin, "the plug-in file");

    sim::RunOptions run;
    CLI::App* runCommand = app.add_subcommand("run", "run one command over a region of a score");
    runCommand->add_option("COMMAND", run.command, "a menu text (\"Playback OFF\") or its index")->required();
    auto* score = runCommand->add_option("--score", run.source.scoreFile, "a JSON or MusicXML score (.musicxml, .xml, .mxl); - reads standard input");
    runCommand->add_option("--generate", run.source.generate, "a synthetic score of MEASURESxSTAVES, e.g. 2000x40")
        ->excludes(score);
    runCommand->add_option("--max-input", run.source.mostInputMegabytes, "refuse a score file larger than this many MB (default 256)")
        ->check(CLI::Range(1, 1 << 20));
    runCommand->add_option("--region", run.region, "FIRST-LAST as MEASURE:STAFF[@POSITION], e.g. 3:1@256-5:2@1024");
    runCommand->add_option("--hide-layers", run.hiddenLayers, "layers the editor does not show, e.g. 1,3")
        ->delimiter(',')
        ->check(CLI::Range(0, 3));
    runCommand->add_option("--cancel-after", run.cancelAfter, "cancel after N cells, as a user would")->check(kCount);
    runCommand->add_option("--out", run.out, "write the edited score here, as JSON (- for standard output)");
    runCommand->add_option("--svg", run.svg, "draw what the command changed here, as SVG (- for standard output)");
    runCommand->add_option("--notation", run.notation, "a MusicXML score engraved as notation, its notes coloured by their flags, as SVG");
    runCommand->add_option("--musicxml-out", run.musicxmlOut, "the MusicXML score with the notes the command changed coloured (.mxl: compressed)");
    runCommand->add_option("--midi", run.midi, "the MusicXML score's playback after the command, as a MIDI file");
    runCommand->add_flag("--json", run.json, "print the result as one JSON object");
    runCommand->add_option("--plugin", plugin, "the plug-in file (a Windows DLL runs in the 32-bit build)");

    sim::ValidateOptions validate;
    CLI::App* validateCommand = app.add_subcommand("validate", "check that plug-ins keep the editor's interface");
    validateCommand->add_option("PLUGIN", validate.plugins, "plug-in files: a .so, or a Windows DLL; each its own verdict");
    validateCommand->add_option("--level", validate.level, "1 loading, 2 running, 3 a hostile editor, 4 fuzzing (default 2)")
        ->check(CLI::Range(1, 4));
    auto* seed = validateCommand->add_option("--seed", validate.seed, "repeat the run of that seed")->check(kCount);
    validateCommand->add_option("--run", validate.run, "level 4: replay that run of the seed alone")->check(kCount);
    validateCommand->add_option("--seconds", validate.seconds, "level 4's time budget, 1 to 86400 (default 10)")
        ->check(CLI::Range(1, 86400));
    validateCommand->add_option("--timeout", validate.timeout, "seconds one check may take before it counts as hung, 1 to 3600 (default 10)")
        ->check(CLI::Range(1, 3600));
    validateCommand->add_flag("--strict", validate.strict, "a warning fails its check");
    validateCommand->add_option("--only", validate.only, "run only the checks whose names hold PATTERN (* ? [] as in file names)")
        ->type_name("PATTERN");
    validateCommand->add_option("--skip", validate.skip, "leave out the checks whose names hold PATTERN")->type_name("PATTERN");
    validateCommand->add_flag("--list", validate.list, "print every check of every level and stop");
    validateCommand->add_flag("--json", validate.json, "print the checks as one JSON object");
    validateCommand->add_option("--junit", validate.junit, "write the checks here as JUnit XML");
    validateCommand->add_option("--trace", validate.trace, "write the service calls of every check that did not pass here");

    sim::ScoreSource show;
    CLI::App* showCommand = app.add_subcommand("show", "a score's flags as a grid of staves by measures");
    auto* showScore = showCommand->add_option("--score", show.scoreFile, "a JSON or MusicXML score; - reads standard input");
    showCommand->add_option("--generate", show.generate, "a synthetic score of MEASURESxSTAVES")->excludes(showScore);
    showCommand->add_option("--max-input", show.mostInputMegabytes, "refuse a score file larger than this many MB (default 256)")
        ->check(CLI::Range(1, 1 << 20));
    std::string showSvg;
    showCommand->add_option("--svg", showSvg, "draw the score's flags here, as SVG");
    std::string showNotation;
    showCommand->add_option("--notation", showNotation, "a MusicXML score engraved as notation, its notes coloured by their flags, as SVG");
    bool showJson = false;
    showCommand->add_flag("--json", showJson, "print the score's flags as one JSON object");
    // The 32-bit build's part of a run with a Windows plug-in, started by the 64-bit build.
    // Its files as arguments, or sent on a descriptor where it was started ahead of them.
    std::string handOver, handBack;
    int awaitOn = -1;
    CLI::App* hostedCommand = app.add_subcommand("hosted", "")->group("");
    CLI::Option* await = hostedCommand->add_option("--await", awaitOn)->check(CLI::NonNegativeNumber);
    hostedCommand->add_option("HAND-OVER", handOver)->excludes(await);
    hostedCommand->add_option("HAND-BACK", handBack)->excludes(await);
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::string help = "quorla-sim";
        for (const CLI::App* command : {list, runCommand, validateCommand, showCommand})
            if (command->parsed()) help += " " + command->get_name();
        std::fprintf(stderr, "quorla-sim: %s (see %s --help)\n", sim::PrintableText(error.what()).c_str(), help.c_str());
        return 2;
    }
    if (*list) return sim::ListMenu(plugin);
    if (*runCommand) {
        run.plugin = plugin;
        return sim::RunOnScore(run);
    }
    if (*showCommand) return sim::ShowScore(show, showSvg, showNotation, showJson);
    if (*hostedCommand) return sim::RunHandedOver(handOver, handBack, awaitOn);
    if (*validateCommand) {
        validate.seedGiven = seed->count() > 0;
        return sim::Validate(validate);
    }
    return sim::Demo(plugin);
} catch (const sim::Stopped& stopped) {
    std::fprintf(stderr, "quorla-sim: stopped by SIG%s %s\n", sim::SignalName(stopped.signal), stopped.when);
    return 128 + stopped.signal;
} catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quorla-sim: out of memory: the score or the run is too large for this machine\n");
    return 2;
}
