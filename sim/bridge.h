#pragma once
// A Windows plug-in is 32-bit code. The 32-bit build of quorla-sim hosts it (run under
// qemu-i386, with the stand-in editor's PE loader); this build reads the score, hands it
// over as the editor's records (hand_over.h) and makes the report and files from what comes
// back, as a 32-bit plug-in bridge does.

#include <string>
#include <vector>

#include "sim/child_process.h"

namespace sim {

// The command line as the user gave it: the 32-bit build is looked for beside its program.
void SetCommandLine(int argc, char** argv);

// Whether `plugin` is a Windows DLL that this build cannot host itself.
bool NeedsThe32BitBuild(const std::string& plugin);

// Runs the 32-bit build with `arguments` and answers its exit status (128 and the signal
// where a signal ended it; SIGINT, SIGTERM and SIGHUP are passed on to it); throws
// InputError when that build or qemu-i386 is missing. With `output`, what it prints comes
// there instead.
int RunThe32BitBuild(const std::vector<std::string>& arguments, std::string* output = nullptr);

// How a run stopped by a signal before it wrote anything ends its message (Stopped::when).
inline constexpr char kStoppedInTheRun[] = "during the run; nothing was written";

// The 32-bit build's part of a run (`hosted`), started before its hand-over is written, so
// that qemu-i386's start and the 32-bit build's own overlap this build's reading of the
// score. It waits for the paths of the hand-over and the hand-back (AwaitHandOver); where
// the run ends before (bad input, an error), it is stopped and nothing of it shows.
class HostedRunStarted {
public:
    HostedRunStarted(const HostedRunStarted&) = delete;
    HostedRunStarted& operator=(const HostedRunStarted&) = delete;
    HostedRunStarted();   // a failure to start is told by Run, after any error of the input
    ~HostedRunStarted();  // stops it where Run was never called

    // Tells it where the hand-over is and where to hand back, and waits for its end; answers
    // its exit status as RunThe32BitBuild does, and throws InputError as it does, and Stopped
    // (kStoppedInTheRun) where SIGTERM or SIGHUP came meanwhile.
    int Run(const std::string& handOver, const std::string& handBack);

private:
    Child child_;
    std::string failure_;
};

// The 32-bit build's side: the paths HostedRunStarted::Run sends on `descriptor`, which is
// closed after. False where the run ended without sending them; throws InputError for
// anything but two paths.
bool AwaitHandOver(int descriptor, std::string& handOver, std::string& handBack);

}  // namespace sim
