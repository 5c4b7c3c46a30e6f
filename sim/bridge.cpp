#include "sim/bridge.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "editor/plugin.h"
#include "sim/child_process.h"
#include "sim/input_error.h"

namespace sim {
namespace {

std::string gProgram;

// QUORLA_SIM_I386, else the 32-bit build's folder beside this build's: build/linux-i386/bin.
std::string The32BitBuild() {
    if (const char* chosen = std::getenv("QUORLA_SIM_I386"); chosen != nullptr && *chosen != '\0') return chosen;
    namespace fs = std::filesystem;
    const fs::path here = fs::path(gProgram).parent_path();
    return (here / ".." / ".." / "linux-i386" / "bin" / "quorla-sim").lexically_normal().string();
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
    gProgram = argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

bool NeedsThe32BitBuild(const std::string& plugin) { return sizeof(void*) == 8 && standin::IsWindowsImage(plugin); }

int RunThe32BitBuild(const std::vector<std::string>& arguments, std::string* output) {
    const std::string program = The32BitBuild();
    if (!std::filesystem::exists(program))
        throw InputError("a Windows plug-in runs in the 32-bit build of quorla-sim, which is not at " + program +
                         " (cmake --preset linux-i386 && cmake --build --preset linux-i386, or set QUORLA_SIM_I386)");
    std::vector<std::string> words = {"qemu-i386", "-L", "/", program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Ctrl-C reaches the 32-bit build, which answers it as the user's cancel; this one waits,
    // and passes on a SIGINT sent to it alone.
    ChildOptions options;
    options.output = output;
    options.passOn = {SIGINT};
    const ChildOutcome outcome = RunChild(words, options);
    if (!outcome.started) throw InputError("a Windows plug-in runs under qemu-i386, which cannot be started (Debian's qemu-user)");
    const int status = outcome.status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace sim
