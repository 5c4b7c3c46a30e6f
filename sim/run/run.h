#pragma once
// The run of one command, as the editor makes it: the plug-in loaded, its command found in
// its menu, the request applied to the editor, the walk with progress on the terminal and a
// Ctrl-C as the user's cancel, a crash of the plug-in named. A Windows DLL runs across the
// bridge in the 32-bit build; the result is the same either way, and no run writes an output.

#include <optional>
#include <string>
#include <vector>

#include "editor/plugin.h"
#include "editor/score.h"
#include "sim/run/bridge.h"
#include "sim/run/request.h"
#include "sim/run/run_report.h"

namespace sim {

// From the start of a command to its end, Ctrl-C is the user cancelling: one while the score
// still loads cancels the walk at its first progress call.
class CtrlCCancels {
public:
    CtrlCCancels();
    ~CtrlCCancels();
    CtrlCCancels(const CtrlCCancels&) = delete;
    CtrlCCancels& operator=(const CtrlCCancels&) = delete;

private:
    void (*previous_)(int);
};

struct RunResult {
    RunReport report;
    standin::Score score;  // as the run left it: every frame the plug-in stored
    int status = 0;        // not 0: the 32-bit build ended so and said why, and nothing else holds
};

// A run about to be made with one plug-in file: for a DLL the 32-bit build is started at
// once, so that it starts while the score is read.
class PreparedRun {
public:
    explicit PreparedRun(const std::string& plugin);
    // `keepChanges`: every flag word changed is kept in the report, for a picture of them;
    // `keepCalls`: every call of the editor, for a trace (a .so's run: a DLL's calls stay in
    // the 32-bit build). Throws InputError (the plug-in or its command, a DLL's calls asked
    // for) and Stopped (SIGTERM or SIGHUP across the bridge).
    RunResult Run(const RunRequest& request, standin::Score score, bool keepChanges, bool keepCalls = false);

private:
    std::optional<Bridge> bridge_;
};

// The plug-in's version word, menu and menu status, read with the plug-in loaded for it
// alone. The status is the plug-in's, not an item's (the interface has it answer alike
// whatever the value passed): 0 greys every item of its menu.
struct PluginMenu {
    uint32_t version = 0;
    std::vector<standin::MenuItem> items;
    int16_t status = 1;
};
PluginMenu ReadMenu(const std::string& plugin);  // throws InputError

// The 32-bit build's side of the bridge: the request file's run made on the score it holds,
// the stores written to the result file. With `awaitOn` (not -1) the paths come on that
// descriptor (AwaitBridgeFiles), and none is an ending too. Throws InputError.
void ServeBridgedRun(std::string requestFile, std::string resultFile, int awaitOn);

}  // namespace sim
