#pragma once
// The bridge: a Windows plug-in is 32-bit code, which the 32-bit build of quorla-sim hosts
// (run under qemu-i386, with the stand-in editor's PE loader). This build reads the score,
// sends the run's request and the score as the editor's records over (bridge_files.h) and
// makes the report and outputs from what comes back, as a 32-bit plug-in bridge does.

#include <string>
#include <vector>

#include "sim/common/child_process.h"

namespace sim {

// Whether `plugin` is a Windows DLL that this build cannot host itself.
bool NeedsTheBridge(const std::string& plugin);

// Runs the 32-bit build with `arguments` and answers its exit status (128 and the signal
// where a signal ended it; SIGINT, SIGTERM and SIGHUP are passed on to it); throws
// InputError when that build or qemu-i386 is missing. With `output`, what it prints comes
// there instead.
int BridgeCommand(const std::vector<std::string>& arguments, std::string* output = nullptr);

// How a run stopped by a signal before it wrote anything ends its message (Stopped::when).
inline constexpr char kStoppedInTheRun[] = "during the run; nothing was written";

// The 32-bit build's part of a run (`bridged`), started before its request file is written, so
// that qemu-i386's start and the 32-bit build's own overlap this build's reading of the
// score. It waits for the paths of the request and result files (AwaitBridgeFiles); where
// the run ends before (bad input, an error), it is stopped and nothing of it shows.
class Bridge {
public:
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    Bridge();   // a failure to start is told by Run, after any error of the input
    ~Bridge();  // stops it where Run was never called

    // Tells it where the request file is and where the result goes, and waits for its end; answers
    // its exit status as BridgeCommand does, and throws InputError as it does, and Stopped
    // (kStoppedInTheRun) where SIGTERM or SIGHUP came meanwhile.
    int Run(const std::string& requestFile, const std::string& resultFile);

private:
    Child child_;
    std::string failure_;
};

// The 32-bit build's side: the paths Bridge::Run sends on `descriptor`, which is
// closed after. False where the run ended without sending them; throws InputError for
// anything but two paths.
bool AwaitBridgeFiles(int descriptor, std::string& requestFile, std::string& resultFile);

}  // namespace sim
