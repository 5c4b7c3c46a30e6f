#include "sim/common/child_process.h"
#include "sim/common/signal_scope.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace sim {
namespace {

volatile pid_t gChild = 0;
volatile std::sig_atomic_t gPassedOn = 0;

// To the child's process group (its own where signals are passed on, so that what it
// started ends with it), and to the child in case it has none.
void PassOn(int signal) {
    gPassedOn = signal;
    if (gChild > 0) kill(-gChild, signal), kill(gChild, signal);
}

// The signals named passed on to gChild while it lives.
struct PassingOn {
    const std::vector<int>& signals;
    std::vector<struct sigaction> previous;
    explicit PassingOn(const std::vector<int>& named) : signals(named), previous(named.size()) {
        gPassedOn = 0;
        struct sigaction passing {};
        passing.sa_handler = PassOn;
        for (size_t k = 0; k < signals.size(); ++k) sigaction(signals[k], &passing, &previous[k]);
    }
    ~PassingOn() {
        gChild = 0;
        for (size_t k = 0; k < signals.size(); ++k) sigaction(signals[k], &previous[k], nullptr);
    }
    PassingOn(const PassingOn&) = delete;
    PassingOn& operator=(const PassingOn&) = delete;
};

void Reap(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

ChildOutcome Finish(Child& child, const ChildOptions& options) {
    ChildOutcome outcome;
    outcome.started = child.pid > 0;
    outcome.error = child.error;
    gChild = child.pid;
    if (child.output >= 0) {
        // Read until the output ends, or until the child has ended and what it left is read:
        // a program it started may hold the pipe open long after (a stop then waits on nothing).
        char chunk[65536];
        bool ended = false;
        for (;;) {
            pollfd ready{child.output, POLLIN, 0};
            const int polled = poll(&ready, 1, ended ? 0 : 200);
            if (polled < 0 && errno == EINTR) continue;
            if (polled == 0) {
                if (ended) break;
                int status = 0;
                if (outcome.started && waitpid(child.pid, &status, WNOHANG) == child.pid) {
                    outcome.status = status;
                    child.reaped = true;
                    ended = true;
                }
                continue;
            }
            const ssize_t n = read(child.output, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            options.output->append(chunk, static_cast<size_t>(n));
            if (options.onOutput) options.onOutput(std::string_view(chunk, static_cast<size_t>(n)));
        }
        close(child.output);
        child.output = -1;
    }
    if (child.talk >= 0) close(child.talk);
    child.talk = -1;
    if (outcome.started && !child.reaped) Reap(child.pid, outcome.status);
    // What it started and left behind ends with it (its group is its own where signals are passed on).
    if (outcome.started && !options.passOn.empty()) kill(-child.pid, SIGKILL);
    child.reaped = false;
    child.pid = 0;
    gChild = 0;
    outcome.passedOn = gPassedOn;
    return outcome;
}

}  // namespace

Child StartChild(const std::vector<std::string>& words, const ChildOptions& options) {
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);

    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal : options.blocked) sigaddset(&mask, signal);
    int outputEnds[2] = {-1, -1}, talkEnds[2] = {-1, -1}, told[2] = {-1, -1};
    int failed = 0;  // the first errno of what the start needed
    auto note = [&failed] {
        if (failed == 0) failed = errno;
    };
    if (options.output != nullptr && pipe2(outputEnds, O_CLOEXEC) != 0) outputEnds[0] = outputEnds[1] = -1, note();
    // A socket, not a pipe: a send to a child already gone fails instead of raising SIGPIPE.
    if (options.talkedTo && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talkEnds) != 0) talkEnds[0] = talkEnds[1] = -1, note();
    // Where the child says why it could not start (its errno); closed unwritten by the exec.
    if (pipe2(told, O_CLOEXEC) != 0) told[0] = told[1] = -1, note();
    const pid_t parent = getpid();
    Child child;
    // A child whose output or socket was asked for and could not be made is not started:
    // what it said would be lost, and its run would seem whole.
    const bool ready = (options.output == nullptr || outputEnds[0] >= 0) && (!options.talkedTo || talkEnds[0] >= 0) && told[0] >= 0;
    const pid_t pid = ready ? fork() : -1;
    if (ready && pid < 0) note();
    if (pid == 0) {
        // Only calls safe after a fork from here on: this process may have other threads.
        // The child ends with this process however it ends, SIGKILL and the kernel's
        // out-of-memory killer included: it never works on alone.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        if (!options.passOn.empty()) setpgid(0, 0);  // a group of its own, which the signals passed on reach whole
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal : options.passOn) sigaction(signal, &standard, nullptr);  // not ignored there, whatever this one does
        for (int signal : kSignalsAsWriteErrors) sigaction(signal, &standard, nullptr);
        if (outputEnds[1] >= 0) dup2(outputEnds[1], STDOUT_FILENO);
        if (talkEnds[1] >= 0) dup2(talkEnds[1], kTalkDescriptor);
        if (!options.errorFile.empty()) {
            const int error = open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (error >= 0) dup2(error, STDERR_FILENO);
        }
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        execvp(argv[0], argv.data());
        const int why = errno;
        if (told[1] >= 0 && write(told[1], &why, sizeof why) < 0) _exit(127);
        _exit(127);
    }
    if (told[1] >= 0) close(told[1]);
    if (pid > 0) {
        int why = 0;
        ssize_t n = -1;
        if (told[0] >= 0)
            do n = read(told[0], &why, sizeof why);
            while (n < 0 && errno == EINTR);
        if (n > 0) {  // it never became the program: as if not started
            int status = 0;
            Reap(pid, status);
            failed = why;
        } else {
            child.pid = pid;
        }
    }
    if (told[0] >= 0) close(told[0]);
    for (int end : {outputEnds[1], talkEnds[1]})
        if (end >= 0) close(end);
    child.output = outputEnds[0];
    child.talk = talkEnds[0];
    if (child.pid == 0) {
        child.error = failed;
        for (int* end : {&child.output, &child.talk})
            if (*end >= 0) close(*end), *end = -1;
    }
    return child;
}

pid_t StartJanitor(const std::string& folder, int& watched) {
    watched = -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 0;
    // A shell of its own process group (Ctrl-C at the terminal is not for it), whose only
    // work is to wait until nobody holds the other end, then remove the folder.
    const std::vector<std::string> words = {"/bin/sh", "-c", "read -r _; rm -rf -- \"$1\"", "quorla-sim-janitor", folder};
    std::vector<char*> argv;
    std::vector<std::string> copies = words;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t standard;
    sigemptyset(&standard);
    for (int signal : kSignalsAsWriteErrors) sigaddset(&standard, signal);
    posix_spawnattr_setsigdefault(&attributes, &standard);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[0]);
    if (pid == 0) {
        close(ends[1]);
        return 0;
    }
    watched = ends[1];
    return pid;
}

void EndJanitor(pid_t janitor, int watched) {
    if (watched >= 0) close(watched);
    int status = 0;
    if (janitor > 0) Reap(janitor, status);
}

ChildOutcome WaitChild(Child& child, const ChildOptions& options) {
    const PassingOn passing(options.passOn);
    return Finish(child, options);
}

void StopChild(Child& child) {
    if (child.pid > 0) kill(child.pid, SIGKILL);
    const ChildOptions none;
    if (child.output >= 0) close(child.output);
    child.output = -1;
    Finish(child, none);
}

ChildOutcome RunChild(const std::vector<std::string>& words, const ChildOptions& options) {
    const PassingOn passing(options.passOn);  // from before its start: no signal slips past
    Child child = StartChild(words, options);
    return Finish(child, options);
}

}  // namespace sim
