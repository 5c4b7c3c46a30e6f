#include "sim/run/run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "editor/standin_editor.h"
#include "sim/common/did_you_mean.h"
#include "sim/common/input_error.h"
#include "sim/common/phase_times.h"
#include "sim/common/printable_text.h"
#include "sim/common/progress_bar.h"
#include "sim/common/signal_scope.h"
#include "sim/common/standard_output_aside.h"
#include "sim/common/work_folder.h"
#include "sim/run/bridge_files.h"

namespace sim {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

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

// A loaded plug-in, unloaded when it goes out of scope; what it prints meanwhile goes to
// standard error.
struct LoadedPlugin {
    StandardOutputAside aside;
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

std::vector<standin::MenuItem> MenuOf(const LoadedPlugin& plugin, const std::string& path) {
    const CrashNamed crash(path, "QuorlaExtensionEnumerate");
    return standin::EnumerateMenu(plugin.plugin);
}

// The command's index in the menu, by its text (exactly, else without regard to case where
// that names one item) or its index; throws InputError with the nearest text where there is one.
int CommandIndex(const std::string& command, const std::vector<standin::MenuItem>& menu) {
    std::vector<int> alike;
    std::vector<std::string> texts;
    for (size_t k = 0; k < menu.size(); ++k) {
        if (menu[k].menuText == command || std::to_string(k) == command) return static_cast<int>(k);
        if (Lowercase(menu[k].menuText) == Lowercase(command)) alike.push_back(static_cast<int>(k));
        texts.push_back(menu[k].menuText);
    }
    if (alike.size() == 1) return alike.front();
    std::string offered;
    for (size_t k = 0; k < menu.size(); ++k) offered += (k ? ", \"" : "\"") + menu[k].menuText + "\" (" + std::to_string(k) + ")";
    const std::string nearest = Nearest(command, texts);
    throw InputError("unknown command \"" + command + "\"" + (nearest.empty() ? "." : "; did you mean \"" + nearest + "\"?") +
                     " The plug-in offers " + offered);
}

// The walk, with the request applied to `editor`: the selection lent for the call, progress
// on the terminal, a Ctrl-C answered as the user's cancel at the next progress call. The
// caller watches the stores.
int16_t Walk(const standin::Plugin& plugin, const RunRequest& request, standin::Editor& editor, int index) {
    ApplyRequest(request, editor);
    ProgressBar bar(CellsInRegion(editor.score, request.region), StandardErrorIsTerminal());
    editor.onProgress = [&](int staff, int measure) { bar.Update(editor.counts.progressCalls - 1, staff, measure); };
    editor.settings.cancelRequested = [] { return gInterrupted != 0; };
    const CrashNamed crash(request.plugin, "QuorlaExtensionInvoke");
    const int16_t result = standin::RunCommand(plugin.invoke, editor, static_cast<int16_t>(index), request.region);
    editor.onProgress = nullptr;  // it watches locals of this call
    bar.Finish();
    if (!editor.lacked.empty()) throw InputError("the editor could not serve the walk: " + editor.lacked + "; nothing was written");
    return result;
}

RunResult RunHere(const RunRequest& request, standin::Score score, bool keepChanges, bool keepCalls) {
    LoadedPlugin plugin(request.plugin);
    const std::vector<standin::MenuItem> menu = MenuOf(plugin, request.plugin);
    const int index = CommandIndex(request.command, menu);
    RunResult result;
    RunReport& report = result.report;
    report.command = menu[static_cast<size_t>(index)].menuText;
    report.index = index;
    report.region = request.region;
    report.keepChanges = keepChanges;
    report.keepCalls = keepCalls;
    standin::Editor editor(std::move(score));
    // The report counts; a log of every call, where no trace asks for it, would cost more than the walk.
    editor.settings.logCalls = keepCalls;
    WatchRun(editor, report);
    const int16_t returned = Walk(plugin.plugin, request, editor, index);
    editor.onStore = nullptr;  // it watches `report`
    FinishReport(editor.counts, returned, report);
    report.calls = std::move(editor.calls);
    result.score = std::move(editor.score);
    return result;
}

volatile std::sig_atomic_t gStopRun = 0;
void OnStopRun(int signal) { gStopRun = signal; }

// Across the bridge: the 32-bit build makes the walk on the score sent as the editor's
// records and sends back what the plug-in stored, replayed here onto `score`.
RunResult RunAcrossTheBridge(Bridge& bridge, RunRequest request, standin::Score score, bool keepChanges) {
    PhaseTimes::Mark("read the score");
    RunResult result;
    RunReport& report = result.report;
    report.region = request.region;
    report.keepChanges = keepChanges;
    BeginReport(score, report);
    BridgeResult back;
    {
        // SIGTERM and SIGHUP stop the run here whole: the 32-bit build ended with it (Run) and
        // the folder of what went between the two removed.
        gStopRun = 0;
        const HandledSignals<2> stops({SIGTERM, SIGHUP}, OnStopRun);
        auto stopIfAsked = [] {
            if (gStopRun != 0) throw Stopped{gStopRun, kStoppedInTheRun};
        };
        // In memory (/dev/shm) where the system has it with room for the request and a result
        // as large (every frame stored), and a margin.
        unsigned long long scoreBytes = 0;
        for (const standin::Frame& frame : score.frames) scoreBytes += standin::kFrameHeaderBytes + frame.entries.size() * standin::kEntryBytes;
        const WorkFolder folder(FolderWithRoom("/dev/shm", 2 * scoreBytes + (16u << 20)), "the bridge's files");
        const std::string requestFile = folder.path + "/run.request", resultFile = folder.path + "/run.result";
        // A Ctrl-C while this build read the score cancels at the first progress call there.
        if (gInterrupted != 0) request.cancelAfter = 0;
        WriteBridgeRequest(requestFile, request, score);
        PhaseTimes::Mark("write the request file");
        stopIfAsked();
        result.status = bridge.Run(requestFile, resultFile);
        PhaseTimes::Mark("wait for the 32-bit build");
        stopIfAsked();
        if (result.status != 0) return result;  // it said why
        back = ReadBridgeResult(resultFile, requestFile, score, [&](const standin::Cell& cell, const standin::Frame& stored) {
            const auto& [staff, measure, layer] = cell;
            standin::Frame& frame = score.At(staff, measure, layer);
            RecordStore(cell, frame, stored, report);
            frame.entries = stored.entries;
        });
        stopIfAsked();
    }
    report.command = back.menuText;
    report.index = back.index;
    FinishReport(back.counts, back.result, report);
    result.score = std::move(score);
    return result;
}

}  // namespace

CtrlCCancels::CtrlCCancels() : previous_(std::signal(SIGINT, OnInterrupt)) { gInterrupted = 0; }
CtrlCCancels::~CtrlCCancels() { std::signal(SIGINT, previous_); }

PreparedRun::PreparedRun(const std::string& plugin) {
    if (NeedsTheBridge(plugin)) bridge_.emplace();
}

RunResult PreparedRun::Run(const RunRequest& request, standin::Score score, bool keepChanges, bool keepCalls) {
    if (bridge_ && keepCalls)
        throw InputError("--trace lists a .so's calls; a DLL's stay in the 32-bit build (quorla-sim validate --trace traces them)");
    if (bridge_) return RunAcrossTheBridge(*bridge_, request, std::move(score), keepChanges);
    return RunHere(request, std::move(score), keepChanges, keepCalls);
}

PluginMenu ReadMenu(const std::string& path) {
    LoadedPlugin plugin(path);
    PluginMenu menu{plugin.plugin.version(0), MenuOf(plugin, path), 1};
    const CrashNamed crash(path, "QuorlaExtensionGetMenuStatus");
    menu.status = plugin.plugin.getMenuStatus(0);
    return menu;
}

void ServeBridgedRun(std::string requestFile, std::string resultFile, int awaitOn) {
    const CtrlCCancels interrupts;
    // Started blocked by a run that started this build early; a Ctrl-C that came meanwhile cancels now.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    PhaseTimes::Mark("start the 32-bit build");
    if (awaitOn >= 0 && !AwaitBridgeFiles(awaitOn, requestFile, resultFile)) return;  // the run ended before it was wanted
    if (requestFile.empty() || resultFile.empty()) throw InputError("bridged needs REQUEST and RESULT");
    PhaseTimes::Mark("wait for the request file");
    MappedBridgeRequest mapped(requestFile);
    const RunRequest& request = mapped.request;
    PhaseTimes::Mark("map the request file");
    LoadedPlugin plugin(request.plugin);
    const std::vector<standin::MenuItem> menu = MenuOf(plugin, request.plugin);
    const int index = CommandIndex(request.command, menu);
    standin::Score shape;
    shape.staves = mapped.staves;
    shape.measures = mapped.measures;
    standin::Editor editor(std::move(shape));
    editor.settings.logCalls = false;  // the result file carries the stores, not the calls
    editor.borrowedFrames = std::move(mapped.frames);  // served and stored where the file holds them
    BridgeResultWriter back(resultFile, editor.borrowedFrames.size());
    editor.beforeStore = [&](const standin::Cell& cell, const standin::FrameRecords& now) {
        const auto& [staff, measure, layer] = cell;
        back.Storing(cell, standin::FrameIndex(editor.score, staff, measure, layer), now);
    };
    const int16_t result = Walk(plugin.plugin, request, editor, index);
    editor.beforeStore = nullptr;  // it writes to `back`
    back.Finish(result, index, menu[static_cast<size_t>(index)].menuText, editor.counts);
    PhaseTimes::Mark("the walk");
}

}  // namespace sim
