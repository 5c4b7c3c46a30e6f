/*
 * Runs another program to its end and waits for it, with some of this process's signals forwarded
 * to it meanwhile. RunChild installs PassOn for each signal in options.passOn and saves the
 * previous actions. It then spawns the child with those signals at their defaults, and publishes
 * its pid in gChild so the handler can kill it. It reads the child's standard output until EOF
 * where asked, reaps it, and then clears gChild and restores the saved handlers. gChild and
 * gPassedOn are the only state shared between RunChild and the handler.
 */
#include "sim/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace sim {
namespace {

// The running child's pid, or 0 when there is none. The handler reads it, so it is set only after
// the spawn and cleared before the handlers are restored.
volatile pid_t gChild = 0;
volatile std::sig_atomic_t gPassedOn = 0;

// Runs as a signal handler, so it does no more than store a word and call kill. A signal that
// comes before the spawn, or after the reap, is only recorded.
void PassOn(int signal) {
    gPassedOn = signal;
    if (gChild > 0) kill(gChild, signal);
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& words, const ChildOptions& options) {
    // posix_spawn wants writable char pointers, so the words are copied and each copy's buffer is
    // lent into argv.
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);

    gPassedOn = 0;
    std::vector<struct sigaction> previous(options.passOn.size());
    struct sigaction passing {};
    passing.sa_handler = PassOn;
    sigset_t defaults;
    sigemptyset(&defaults);
    // Each forwarded signal also goes into the child's reset-to-default set.
    for (size_t k = 0; k < options.passOn.size(); ++k) {
        sigaction(options.passOn[k], &passing, &previous[k]);
        sigaddset(&defaults, options.passOn[k]);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);  // not ignored there, whatever this one does
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    // Both pipe ends are close-on-exec; only the dup2 copy on descriptor 1 survives into the
    // child. Where pipe2 fails, the child writes to this process's standard output and the string
    // stays unchanged.
    if (options.output != nullptr && pipe2(pipeEnds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    if (!options.errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    ChildOutcome outcome;
    pid_t child = 0;
    outcome.started = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    gChild = outcome.started ? child : 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The write end is closed here, or read would never see EOF.
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    if (pipeEnds[0] >= 0) {
        char chunk[65536];
        // The handler is installed without SA_RESTART, so a forwarded signal can interrupt read
        // with EINTR; the loop reads on until EOF.
        for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            options.output->append(chunk, static_cast<size_t>(n));
        }
        close(pipeEnds[0]);
    }
    // waitpid is retried for the same reason; status is left at 0 when the spawn failed.
    if (outcome.started)
        while (waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
        }
    gChild = 0;
    for (size_t k = 0; k < options.passOn.size(); ++k) sigaction(options.passOn[k], &previous[k], nullptr);
    outcome.passedOn = gPassedOn;
    return outcome;
}

}  // namespace sim
