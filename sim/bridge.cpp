#include "sim/bridge.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "editor/plugin.h"
#include "sim/input_error.h"

extern char** environ;

namespace sim {
namespace {

std::string gProgram;
std::vector<std::string> gArguments;
volatile pid_t gChild = 0;

// A Ctrl-C, or SIGINT sent to this process alone, is the user's cancel there too.
void PassInterruptOn(int) {
    if (gChild > 0) kill(gChild, SIGINT);
}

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
    gArguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> ArgumentsWithout(const std::vector<std::string>& dropped) {
    std::vector<std::string> kept;
    for (size_t k = 0; k < gArguments.size(); ++k) {
        const std::string& word = gArguments[k];
        const std::string option = word.substr(0, word.find('='));
        if (std::find(dropped.begin(), dropped.end(), option) == dropped.end()) {
            kept.push_back(word);
        } else if (option == word) {
            ++k;  // its value follows
        }
    }
    return kept;
}

bool NeedsThe32BitBuild(const std::string& plugin) { return sizeof(void*) == 8 && standin::IsWindowsImage(plugin); }

int RunThe32BitBuild(const std::vector<std::string>& arguments, std::string* output) {
    const std::string program = The32BitBuild();
    if (!std::filesystem::exists(program))
        throw InputError("a Windows plug-in runs in the 32-bit build of quorla-sim, which is not at " + program +
                         " (cmake --preset linux-i386 && cmake --build --preset linux-i386, or set QUORLA_SIM_I386)");
    std::vector<std::string> words = {"qemu-i386", "-L", "/", program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Ctrl-C reaches the 32-bit build, which answers it as the user's cancel; this one waits,
    // and passes on a SIGINT sent to it alone.
    void (*previous)(int) = std::signal(SIGINT, PassInterruptOn);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);  // not ignored there, as it is here
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr && pipe2(pipeEnds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, "qemu-i386", &actions, &attributes, argv.data(), environ);
    gChild = failed == 0 ? child : 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    if (pipeEnds[0] >= 0) {
        char chunk[65536];
        for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            output->append(chunk, static_cast<size_t>(n));
        }
        close(pipeEnds[0]);
    }
    int status = 0;
    if (failed == 0)
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    gChild = 0;
    std::signal(SIGINT, previous);
    if (failed != 0) throw InputError("a Windows plug-in runs under qemu-i386, which cannot be started (Debian's qemu-user)");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace sim
