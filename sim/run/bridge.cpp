#include "sim/run/bridge.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "editor/plugin.h"
#include "sim/common/child_process.h"
#include "sim/common/input_error.h"
#include "sim/common/signal_scope.h"

namespace sim {
namespace {

// The 32-bit build the user named with QUORLA_SIM_I386; null where none was named.
const char* Named32BitBuild() {
    const char* chosen = std::getenv("QUORLA_SIM_I386");
    return chosen != nullptr && *chosen != '\0' ? chosen : nullptr;
}

// The one named, else the 32-bit build's folder beside this program's own:
// build/linux-i386/bin. Empty where this program's folder cannot be told.
std::string The32BitBuild() {
    if (const char* named = Named32BitBuild()) return named;
    namespace fs = std::filesystem;
    const std::string here = standin::ProgramFolder();
    if (here.empty()) return {};
    return (fs::path(here) / ".." / ".." / "linux-i386" / "bin" / "quorla-sim").lexically_normal().string();
}

// Whether `path` is a regular file that starts as a 32-bit x86 Linux program does.
bool Is32BitX86Program(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    unsigned char head[20] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    constexpr unsigned char kElf32[] = {0x7F, 'E', 'L', 'F', 1};
    return got == sizeof head && std::memcmp(head, kElf32, sizeof kElf32) == 0 && head[18] == 3 && head[19] == 0;  // EM_386
}

// The words that run the 32-bit build with `arguments`; throws InputError where it is missing.
std::vector<std::string> The32BitBuildWith(const std::vector<std::string>& arguments) {
    const std::string program = The32BitBuild();
    if (!Is32BitX86Program(program)) {
        if (Named32BitBuild() != nullptr)
            throw InputError("QUORLA_SIM_I386 names " + program + ", which is not the 32-bit build of quorla-sim (" +
                             (std::filesystem::exists(program) ? "not a 32-bit x86 Linux program" : "no such file") + ")");
        throw InputError("a Windows plug-in runs in the 32-bit build of quorla-sim, which is not at " +
                         (program.empty() ? std::string("the folder beside this program") : program) +
                         " (scripts/build-dll-runner builds it and nothing else, in some minutes; or set QUORLA_SIM_I386)");
    }
    std::vector<std::string> words = {"qemu-i386", "-L", "/", program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

const char kNoQemu[] = "a Windows plug-in runs under qemu-i386, which cannot be started (Debian's qemu-user)";

// Ctrl-C reaches the 32-bit build, which answers it as the user's cancel; this one waits,
// and passes on a SIGINT sent to it alone, and SIGTERM and SIGHUP, which end the 32-bit
// build as they would end this one, rather than leave it working on alone.
ChildOptions The32BitBuildsOptions() {
    ChildOptions options;
    options.passOn = {SIGINT, SIGTERM, SIGHUP};
    return options;
}

// Its exit status; one ended by a signal as a shell tells it, 128 and the signal, and named
// where nobody here passed it on.
int ExitStatus(const ChildOutcome& outcome) {
    if (!outcome.started) throw InputError(kNoQemu);
    if (WIFEXITED(outcome.status)) return WEXITSTATUS(outcome.status);
    const int signal = WTERMSIG(outcome.status);
    if (signal != outcome.passedOn) std::fprintf(stderr, "quorla-sim: the 32-bit build under qemu-i386 ended by SIG%s\n", SignalName(signal));
    return 128 + signal;
}

}  // namespace

bool NeedsTheBridge(const std::string& plugin) { return sizeof(void*) == 8 && standin::IsWindowsImage(plugin); }

int BridgeCommand(const std::vector<std::string>& arguments, std::string* output) {
    ChildOptions options = The32BitBuildsOptions();
    options.output = output;
    return ExitStatus(RunChild(The32BitBuildWith(arguments), options));
}

Bridge::Bridge() {
    try {
        ChildOptions options = The32BitBuildsOptions();
        options.talkedTo = true;
        // A Ctrl-C before it is ready to answer one waits for it, and cancels the run there.
        options.blocked = {SIGINT};
        child_ = StartChild(The32BitBuildWith({"bridged", "--await", std::to_string(kTalkDescriptor)}), options);
        if (child_.pid == 0) failure_ = kNoQemu;
    } catch (const InputError& error) {
        failure_ = error.what();
    }
}

Bridge::~Bridge() { StopChild(child_); }

int Bridge::Run(const std::string& requestFile, const std::string& resultFile) {
    if (!failure_.empty()) throw InputError(failure_);
    const std::string paths = requestFile + '\0' + resultFile + '\0';
    size_t sent = 0;
    while (sent < paths.size()) {
        const ssize_t n = send(child_.talk, paths.data() + sent, paths.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // it is gone; its status says why
        sent += static_cast<size_t>(n);
    }
    close(child_.talk);  // the end of what it is told
    child_.talk = -1;
    // SIGTERM and SIGHUP end it as they end this one, which then stops (Stopped).
    const ChildOutcome outcome = WaitChild(child_, The32BitBuildsOptions());
    if (outcome.passedOn == SIGTERM || outcome.passedOn == SIGHUP) throw Stopped{outcome.passedOn, kStoppedInTheRun};
    return ExitStatus(outcome);
}

bool AwaitBridgeFiles(int descriptor, std::string& requestFile, std::string& resultFile) {
    std::string told;
    char chunk[4096];
    for (ssize_t n; (n = read(descriptor, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        told.append(chunk, static_cast<size_t>(n));
    }
    close(descriptor);  // not the plug-in's
    if (told.empty()) return false;
    const size_t first = told.find('\0');
    if (first == std::string::npos || told.size() < first + 2 || told.back() != '\0' || told.find('\0', first + 1) != told.size() - 1)
        throw InputError("the bridge's paths came damaged from the 64-bit build");
    requestFile = told.substr(0, first);
    resultFile = told.substr(first + 1, told.size() - first - 2);
    return true;
}

}  // namespace sim
