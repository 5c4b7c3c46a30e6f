#include "sim/common/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

void PassOn(int signal) {
    gPassedOn = signal;
    if (gChild > 0) kill(gChild, signal);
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
    gChild = child.pid;
    if (child.output >= 0) {
        char chunk[65536];
        for (ssize_t n; (n = read(child.output, chunk, sizeof chunk)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            options.output->append(chunk, static_cast<size_t>(n));
        }
        close(child.output);
        child.output = -1;
    }
    if (child.talk >= 0) close(child.talk);
    child.talk = -1;
    if (outcome.started) Reap(child.pid, outcome.status);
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

    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int signal : options.passOn) sigaddset(&defaults, signal);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal : options.blocked) sigaddset(&mask, signal);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &defaults);  // not ignored there, whatever this one does
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int outputEnds[2] = {-1, -1}, talkEnds[2] = {-1, -1};
    if (options.output != nullptr && pipe2(outputEnds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, outputEnds[1], 1);
    // A socket, not a pipe: a send to a child already gone fails instead of raising SIGPIPE.
    if (options.talkedTo && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talkEnds) == 0)
        posix_spawn_file_actions_adddup2(&actions, talkEnds[1], kTalkDescriptor);
    if (!options.errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    Child child;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) child.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int end : {outputEnds[1], talkEnds[1]})
        if (end >= 0) close(end);
    child.output = outputEnds[0];
    child.talk = talkEnds[0];
    return child;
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
