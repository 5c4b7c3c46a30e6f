#include "sim/commands.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "editor/plugin.h"
#include "editor/standin_editor.h"
#include "sim/output_file.h"
#include "sim/input_error.h"
#include "sim/bridge.h"
#include "sim/engraver.h"
#include "sim/hand_over.h"
#include "sim/phase_times.h"
#include "sim/note_place.h"
#if !defined(QUORLA_SIM_JSON_ONLY)
#include "sim/musicxml_archive.h"
#include "sim/musicxml_import.h"
#include "sim/score_notation.h"
#endif
#include "sim/json_text.h"
#include "sim/measure_numbers.h"
#include "sim/printable_text.h"
#include "sim/progress_bar.h"
#include "sim/region_notation.h"
#include "sim/run_report.h"
#include "sim/signal_scope.h"
#include "sim/work_folder.h"
#include "sim/score_grid.h"
#include "sim/score_json.h"
#include "sim/score_svg.h"
#include "sim/synthetic_score.h"

namespace sim {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

// From the start of a command to its end, Ctrl-C is the user cancelling: a Ctrl-C while the
// score still loads cancels the walk at its first progress call.
struct CtrlCCancels {
    void (*previous)(int);
    CtrlCCancels() : previous(std::signal(SIGINT, OnInterrupt)) { gInterrupted = 0; }
    ~CtrlCCancels() { std::signal(SIGINT, previous); }
    CtrlCCancels(const CtrlCCancels&) = delete;
    CtrlCCancels& operator=(const CtrlCCancels&) = delete;
};

// A crash in the plug-in ends quorla-sim with one message and status 3, the same from the
// .so and from a DLL in the 32-bit build, and nothing written.
char gCrashMessage[1200];
size_t gCrashMessageBytes = 0;

void OnPluginCrash(int signal) {
    const char* parts[] = {gCrashMessage, " (SIG", SignalName(signal), "); nothing was written\n"};
    for (const char* part : parts) {
        const size_t bytes = part == gCrashMessage ? gCrashMessageBytes : std::strlen(part);
        if (write(STDERR_FILENO, part, bytes) < 0) break;
    }
    _exit(3);
}

struct CrashNamed {
    HandledSignals<4> handled{{SIGSEGV, SIGBUS, SIGILL, SIGFPE}, OnPluginCrash};
    CrashNamed(const std::string& plugin, const char* entry) {
        gCrashMessageBytes = static_cast<size_t>(std::max(
            0, std::snprintf(gCrashMessage, sizeof gCrashMessage, "quorla-sim: %s: the plug-in crashed in %s",
                             PrintableText(plugin).c_str(), entry)));
        gCrashMessageBytes = std::min(gCrashMessageBytes, sizeof gCrashMessage - 1);
    }
};

// A loaded plug-in, unloaded when it goes out of scope.
struct LoadedPlugin {
    standin::Plugin plugin;
    explicit LoadedPlugin(const std::string& path) {
        std::string error;
        plugin = standin::LoadPlugin(path, error);
        if (plugin.library == nullptr) throw InputError(error);
    }
    ~LoadedPlugin() { standin::UnloadPlugin(plugin); }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
};

// A MusicXML score's document, what the file was where it is compressed, and where each of
// its notes went: what the notation, the coloured MusicXML and the MIDI are made from.
struct ScoreDocument {
    bool musicxml = false;
    std::string text;
    std::string archive;
    std::string archiveMember;
    std::vector<NotePlace> notePlaces;
};

struct LoadedScore {
    standin::Score score;
    std::vector<std::string> warnings;
    std::string summary;
    MeasureNumbers measureNumbers;  // where the score prints other numbers than the count
    ScoreDocument document;
};

LoadedScore LoadScore(const ScoreSource& source) {
    if (!source.generate.empty()) return {GenerateScore(source.generate), {}, "generated score " + source.generate, {}, {}};
    if (source.scoreFile.empty()) return {standin::SampleScore(), {}, "the built-in sample score", {}, {}};
    const std::string bytes = ReadInput(source.scoreFile, source.mostInputMegabytes << 20);
    MeasureNumbers numbers;
#if defined(QUORLA_SIM_JSON_ONLY)
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || bytes[first] != '{')
        throw InputError(source.scoreFile + ": this 32-bit build reads JSON scores; the 64-bit build reads MusicXML");
#else
    if (LooksLikeMusicXml(bytes, source.scoreFile)) {
        ImportedScore imported = ImportMusicXmlBytes(bytes, source.scoreFile);
        const std::string summary = source.scoreFile + ": " + std::to_string(imported.parts) + " parts, " +
                                    std::to_string(imported.score.staves) + " staves, " +
                                    std::to_string(imported.score.measures) + " measures, " +
                                    std::to_string(imported.entries) + " entries" +
                                    (imported.measureNumbers.empty() ? "" : ", measures printed " + imported.measureNumbers.front() +
                                                                              " to " + imported.measureNumbers.back());
        const std::string archive = imported.archiveMember.empty() ? std::string() : bytes;
        return {std::move(imported.score), std::move(imported.warnings), summary, std::move(imported.measureNumbers),
                {true, std::move(imported.document), archive, std::move(imported.archiveMember), std::move(imported.notePlaces)}};
    }
#endif
    standin::Score score = ParseScoreJson(bytes, source.scoreFile, &numbers);
    return {std::move(score), {}, source.scoreFile, OnlyWhereTheyDiffer(numbers), {}};
}

// What the run writes from a MusicXML score's own document, each file by its option.
struct NotationFiles {
    std::string notation;
    std::string musicxmlOut;
    std::string midi;

    bool Any() const { return !notation.empty() || !musicxmlOut.empty() || !midi.empty(); }
};

// Refused before the plug-in runs: a score without pitches, or an engraver not installed.
void CheckNotationFiles(const LoadedScore& loaded, const NotationFiles& files) {
    const std::pair<const std::string*, const char*> asked[] = {
        {&files.notation, "--notation"}, {&files.musicxmlOut, "--musicxml-out"}, {&files.midi, "--midi"}};
    for (const auto& [path, option] : asked) {
        if (path->empty()) continue;
        if (!loaded.document.musicxml)
            throw InputError(std::string(option) + " needs a MusicXML score, whose notes have pitches; " + loaded.summary +
                             " has none (--svg draws the flags of any score)");
        if (path == &files.musicxmlOut) continue;  // written here, without Verovio
        if (const std::string missing = EngraverMissing(option); !missing.empty()) throw InputError(missing);
    }
}

#if !defined(QUORLA_SIM_JSON_ONLY)
bool Compressed(const std::string& path) {
    return path.size() >= 4 && std::equal(path.end() - 4, path.end(), ".mxl", [](char a, char b) { return std::tolower(a) == b; });
}
#endif

// Every file made before any is written, so that a failure leaves them all as they were.
void WriteNotationFiles(const LoadedScore& loaded, const NotationFiles& files, const standin::Score& before,
                        const standin::Score& after, const standin::Selection* region, const std::string& caption) {
    if (!files.Any()) return;
#if defined(QUORLA_SIM_JSON_ONLY)
    static_cast<void>(loaded), static_cast<void>(before), static_cast<void>(after), static_cast<void>(region), static_cast<void>(caption);
#else
    const ScoreDocument& document = loaded.document;
    const std::vector<NoteState> states = NoteStates(document.notePlaces, before, after, region);
    std::vector<std::pair<std::string, std::string>> made;
    if (!files.notation.empty()) made.emplace_back(files.notation, NotationSvg(document.text, states, caption));
    if (!files.musicxmlOut.empty()) {
        std::string text = ChangesColoured(document.text, states);
        if (Compressed(files.musicxmlOut))
            text = ArchiveWithScore(document.archive, document.archive.empty() ? "score.musicxml" : document.archiveMember, text);
        made.emplace_back(files.musicxmlOut, std::move(text));
    }
    if (!files.midi.empty()) made.emplace_back(files.midi, PlaybackMidi(document.text, states));
    for (const auto& [path, bytes] : made) WriteOutput(path, bytes);
#endif
}

void ReportNotationFiles(const NotationFiles& files, FILE* to, nlohmann::json* json) {
    const std::pair<const std::string*, const char*> written[] = {{&files.notation, "notation"},
                                                                  {&files.musicxmlOut, "musicxml"},
                                                                  {&files.midi, "midi"}};
    const char* said[] = {"the notation, coloured by flags", "the MusicXML, its changed notes coloured", "the playback"};
    for (size_t k = 0; k < 3; ++k) {
        const std::string& path = *written[k].first;
        if (path.empty()) continue;
        if (json != nullptr) (*json)[written[k].second] = path;
        else std::fprintf(to, "  %s is in %s\n", said[k], PrintableText(path).c_str());
    }
}

NotationFiles NotationFilesOf(const RunOptions& options) { return {options.notation, options.musicxmlOut, options.midi}; }

// Where the score or a picture goes to standard output, the report goes to standard error.
FILE* ReportStream(const RunOptions& options) {
    for (const std::string* file : {&options.out, &options.svg, &options.notation, &options.musicxmlOut, &options.midi})
        if (*file == "-") return stderr;
    return stdout;
}

int ResolveCommand(const std::string& command, const std::vector<standin::MenuItem>& menu) {
    for (size_t k = 0; k < menu.size(); ++k)
        if (menu[k].menuText == command || std::to_string(k) == command) return static_cast<int>(k);
    std::string offered;
    for (size_t k = 0; k < menu.size(); ++k) offered += (k ? ", \"" : "\"") + menu[k].menuText + "\" (" + std::to_string(k) + ")";
    throw InputError("unknown command \"" + command + "\"; the plug-in offers " + offered);
}

void PrintMenu(const std::vector<standin::MenuItem>& menu) {
    for (size_t k = 0; k < menu.size(); ++k)
        std::printf("  [%zu] %-13s %s\n", k, PrintableText(menu[k].menuText).c_str(), PrintableText(menu[k].description).c_str());
}

// One line, whatever bytes the message carries, pointing to the subcommand's help.
int Failed(const InputError& error, const char* command) {
    std::fprintf(stderr, "quorla-sim: %s (see quorla-sim%s%s --help)\n", PrintableText(error.what()).c_str(), *command ? " " : "",
                 command);
    return 2;
}

// Runs one command as the editor would: the selection lent for the call, progress on the
// terminal, a Ctrl-C answered as the user's cancel at the next progress call. The caller
// watches the stores (editor.onStore).
int16_t RunWatched(const standin::Plugin& plugin, const std::string& pluginPath, standin::Editor& editor, int index,
                   const standin::Selection& selection, int cancelAfter) {
    editor.settings.logCalls = false;  // the report counts; a log of every call would cost more than the walk
    if (cancelAfter >= 0) editor.settings.cancelAtProgressCall = cancelAfter + 1;
    ProgressBar bar(CellsInRegion(editor.score, selection), StandardErrorIsTerminal());
    editor.onProgress = [&](int staff, int measure) { bar.Update(editor.counts.progressCalls - 1, staff, measure); };
    editor.settings.cancelRequested = [] { return gInterrupted != 0; };
    const CrashNamed crash(pluginPath, "QuorlaExtensionInvoke");
    const int16_t result = standin::RunCommand(plugin.invoke, editor, static_cast<int16_t>(index), selection);
    editor.onProgress = nullptr;  // it watches locals of this call
    bar.Finish();
    return result;
}

RunReport Execute(const standin::Plugin& plugin, const std::string& pluginPath, standin::Editor& editor, int index, const std::string& name,
                  const standin::Selection& selection, int cancelAfter, bool keepChanges = false) {
    RunReport report;
    report.command = name;
    report.index = index;
    report.region = selection;
    report.keepChanges = keepChanges;
    WatchRun(editor, report);
    const int16_t result = RunWatched(plugin, pluginPath, editor, index, selection, cancelAfter);
    editor.onStore = nullptr;  // it watches `report`
    FinishReport(editor.counts, result, report);
    return report;
}

// The plug-in loaded, its menu read and the command found; throws InputError.
int CommandIndex(const LoadedPlugin& plugin, const std::string& path, const std::string& command, std::string& menuText) {
    const std::vector<standin::MenuItem> menu = [&] {
        const CrashNamed crash(path, "QuorlaExtensionEnumerate");
        return standin::EnumerateMenu(plugin.plugin);
    }();
    const int index = ResolveCommand(command, menu);
    menuText = menu[static_cast<size_t>(index)].menuText;
    return index;
}

std::string CaptionOf(const std::string& command, const standin::Selection& region, const LoadedScore& loaded, bool cancelled) {
    return command + " over " + RegionText(region, loaded.measureNumbers) + (cancelled ? ", until the user cancelled" : "");
}

// What a run leaves, whichever file ran it: the files the user asked for, then the report.
int FinishRun(const RunOptions& options, const LoadedScore& loaded, const standin::Score& before, const standin::Score& after,
              RunReport& report) {
    const NotationFiles files = NotationFilesOf(options);
    report.measureNumbers = loaded.measureNumbers;
    if (!options.out.empty()) WriteScoreJson(after, options.out, loaded.measureNumbers);
    if (!options.svg.empty()) WriteOutput(options.svg, ScoreSvg(after, &report, loaded.measureNumbers));
    WriteNotationFiles(loaded, files, before, after, &report.region, CaptionOf(report.command, report.region, loaded, report.cancelled));
    FILE* const to = ReportStream(options);
    if (options.json) {
        nlohmann::json json = ReportJson(report);
        json["score"] = loaded.summary;
        json["warnings"] = loaded.warnings;
        if (!options.out.empty()) json["written"] = options.out;
        if (!options.svg.empty()) json["picture"] = options.svg;
        ReportNotationFiles(files, to, &json);
        std::fprintf(to, "%s\n", JsonText(json).c_str());
    } else {
        std::fprintf(to, "%s\n%s", PrintableText(loaded.summary).c_str(), PrintableText(ReportText(report), true).c_str());
        if (!options.out.empty()) std::fprintf(to, "  the edited score is in %s\n", PrintableText(options.out).c_str());
        if (!options.svg.empty()) std::fprintf(to, "  a picture of the changes is in %s\n", PrintableText(options.svg).c_str());
        ReportNotationFiles(files, to, nullptr);
    }
    return report.result == 1 ? 0 : 1;
}

volatile std::sig_atomic_t gStopRun = 0;
void OnStopRun(int signal) { gStopRun = signal; }

// A Windows plug-in: the 32-bit build runs the command on the score handed over as the
// editor's records, and hands back what the plug-in stored; the rest is done here.
int RunInThe32BitBuild(const RunOptions& options, LoadedScore& loaded, const standin::Selection& selection, HostedRunStarted& hostedRun) {
    PhaseTimes::Mark("read the score");
    // The stores replayed onto this build's score; a copy of it as it was only for the files
    // that compare the two.
    const standin::Score before = NotationFilesOf(options).Any() ? loaded.score : standin::Score{};
    standin::Score& after = loaded.score;
    RunReport report;
    report.region = selection;
    report.keepChanges = !options.svg.empty();
    BeginReport(after, report);
    HandedBack back;
    {
        // SIGTERM and SIGHUP stop the run here whole: the 32-bit build ended with it (Run) and
        // the folder of what went between the two removed; the files come after, each
        // watched as it is written.
        gStopRun = 0;
        const HandledSignals<2> stops({SIGTERM, SIGHUP}, OnStopRun);
        auto stopIfAsked = [] {
            if (gStopRun != 0) throw Stopped{gStopRun, kStoppedInTheRun};
        };
        // In memory (/dev/shm) where the system has it.
        const WorkFolder folder(access("/dev/shm", W_OK | X_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path(),
                                "the score handed over");
        const std::string handOver = folder.path + "/run.handover", handBack = folder.path + "/run.handback";
        HostedRun hosted{options.plugin, options.command, selection, {}, options.cancelAfter};
        for (int layer : options.hiddenLayers) hosted.hiddenLayers[static_cast<size_t>(layer)] = true;
        // A Ctrl-C while this build read the score cancels at the first progress call there.
        if (gInterrupted != 0) hosted.cancelAfter = 0;
        WriteHandOver(handOver, hosted, loaded.score);
        PhaseTimes::Mark("write the hand-over");
        stopIfAsked();
        const int status = hostedRun.Run(handOver, handBack);
        PhaseTimes::Mark("wait for the 32-bit build");
        stopIfAsked();
        if (status != 0) return status;  // it said why
        back = ReadHandBack(handBack, handOver, after, [&](const standin::Cell& cell, const standin::Frame& stored) {
            const auto& [staff, measure, layer] = cell;
            standin::Frame& frame = after.At(staff, measure, layer);
            RecordStore(cell, frame, stored, report);
            frame.entries = stored.entries;
        });
        stopIfAsked();
    }
    report.command = back.menuText;
    report.index = back.index;
    FinishReport(back.counts, back.result, report);
    const int finished = FinishRun(options, loaded, before, after, report);
    PhaseTimes::Mark("the report and files");
    return finished;
}

}  // namespace

int Demo(const std::string& path) {
    const CtrlCCancels interrupts;
    try {
        if (NeedsThe32BitBuild(path)) return RunThe32BitBuild({"--plugin", path});
        LoadedPlugin loaded(path);
        const std::vector<standin::MenuItem> menu = standin::EnumerateMenu(loaded.plugin);
        std::printf("%s: version 0x%08X, %zu commands\n", PrintableText(path).c_str(), loaded.plugin.version(0), menu.size());
        PrintMenu(menu);
        standin::Editor editor(standin::SampleScore());
        const standin::Selection selection = ParseRegion("2:1@256-3:2@768", editor.score);
        const int index = ResolveCommand("Playback OFF", menu);
        std::printf("\nOn the built-in sample score, %d staves by %d measures:\n", editor.score.staves, editor.score.measures);
        const RunReport report = Execute(loaded.plugin, path, editor, index, menu[static_cast<size_t>(index)].menuText, selection, -1);
        std::printf("%s", PrintableText(ReportText(report), true).c_str());
        return report.result == 1 ? 0 : 1;
    } catch (const InputError& error) {
        return Failed(error, "");
    }
}

int ListMenu(const std::string& path) {
    try {
        if (NeedsThe32BitBuild(path)) return RunThe32BitBuild({"list", "--plugin", path});
        LoadedPlugin loaded(path);
        PrintMenu(standin::EnumerateMenu(loaded.plugin));
        return 0;
    } catch (const InputError& error) {
        return Failed(error, "list");
    }
}

int RunOnScore(const RunOptions& options) {
    const CtrlCCancels interrupts;
    try {
        // A Windows plug-in runs in the 32-bit build, started now: qemu-i386 starts while
        // this build reads the score.
        std::optional<HostedRunStarted> hostedRun;
        if (NeedsThe32BitBuild(options.plugin)) hostedRun.emplace();
        LoadedScore loaded = LoadScore(options.source);
        const NotationFiles files = NotationFilesOf(options);
        CheckNotationFiles(loaded, files);
        for (const std::string& warning : loaded.warnings) std::fprintf(stderr, "quorla-sim: warning: %s\n", PrintableText(warning).c_str());
        const standin::Selection selection =
            options.region.empty() ? WholeScoreRegion(loaded.score) : ParseRegion(options.region, loaded.score, loaded.measureNumbers);
        if (hostedRun) return RunInThe32BitBuild(options, loaded, selection, *hostedRun);
        LoadedPlugin plugin(options.plugin);
        std::string menuText;
        const int index = CommandIndex(plugin, options.plugin, options.command, menuText);
        const standin::Score before = files.Any() ? loaded.score : standin::Score{};
        standin::Editor editor(std::move(loaded.score));
        for (int layer : options.hiddenLayers) editor.settings.hiddenLayers[static_cast<size_t>(layer)] = true;
        RunReport report = Execute(plugin.plugin, options.plugin, editor, index, menuText, selection, options.cancelAfter, !options.svg.empty());
        return FinishRun(options, loaded, before, editor.score, report);
    } catch (const InputError& error) {
        return Failed(error, "run");
    }
}

int RunHandedOver(std::string handOver, std::string handBack, int awaitOn) {
    const CtrlCCancels interrupts;
    // Started blocked by a run that started this build early; a Ctrl-C that came meanwhile cancels now.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    try {
        PhaseTimes::Mark("start the 32-bit build");
        if (awaitOn >= 0 && !AwaitHandOver(awaitOn, handOver, handBack)) return 0;  // the run ended before it was wanted
        if (handOver.empty() || handBack.empty()) throw InputError("hosted needs HAND-OVER and HAND-BACK");
        PhaseTimes::Mark("wait for the hand-over");
        MappedHandOver handedOver(handOver);
        const HostedRun& run = handedOver.run;
        PhaseTimes::Mark("map the hand-over");
        LoadedPlugin plugin(run.plugin);
        std::string menuText;
        const int index = CommandIndex(plugin, run.plugin, run.command, menuText);
        standin::Score shape;
        shape.staves = handedOver.staves;
        shape.measures = handedOver.measures;
        standin::Editor editor(std::move(shape));
        editor.borrowedFrames = std::move(handedOver.frames);  // served and stored where the file holds them
        for (size_t layer = 0; layer < run.hiddenLayers.size(); ++layer) editor.settings.hiddenLayers[layer] = run.hiddenLayers[layer];
        HandBackWriter back(handBack, editor.borrowedFrames.size());
        editor.beforeStore = [&](const standin::Cell& cell, const standin::FrameRecords& now) {
            const auto& [staff, measure, layer] = cell;
            back.Storing(cell, standin::FrameIndex(editor.score, staff, measure, layer), now);
        };
        const int16_t result = RunWatched(plugin.plugin, run.plugin, editor, index, run.region, run.cancelAfter);
        editor.beforeStore = nullptr;  // it writes to `back`
        back.Finish(result, index, menuText, editor.counts);
        PhaseTimes::Mark("the walk");
        return 0;
    } catch (const InputError& error) {
        return Failed(error, "run");
    }
}

int ShowScore(const ScoreSource& source, const std::string& svg, const std::string& notation, bool json) {
    try {
        const LoadedScore loaded = LoadScore(source);
        const NotationFiles files{notation, "", ""};
        CheckNotationFiles(loaded, files);
        for (const std::string& warning : loaded.warnings) std::fprintf(stderr, "quorla-sim: warning: %s\n", PrintableText(warning).c_str());
        if (!svg.empty()) WriteOutput(svg, ScoreSvg(loaded.score, nullptr, loaded.measureNumbers));
        WriteNotationFiles(loaded, files, loaded.score, loaded.score, nullptr, "the flags of " + loaded.summary);
        FILE* const to = svg == "-" || notation == "-" ? stderr : stdout;  // a picture has standard output
        if (json) {
            nlohmann::json out = ScoreFlagsJson(loaded.score);
            out["score"] = loaded.summary;
            out["warnings"] = loaded.warnings;
            if (!loaded.measureNumbers.empty()) out["measureNumbers"] = loaded.measureNumbers;
            if (!svg.empty()) out["picture"] = svg;
            ReportNotationFiles(files, to, &out);
            std::fprintf(to, "%s\n", JsonText(out).c_str());
        } else {
            std::fprintf(to, "%s\n%s", PrintableText(loaded.summary).c_str(), ScoreFlagsText(loaded.score).c_str());
            ReportNotationFiles(files, to, nullptr);
        }
        return 0;
    } catch (const InputError& error) {
        return Failed(error, "show");
    }
}

}  // namespace sim
