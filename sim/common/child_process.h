#pragma once
// Another program run to its end, as quorla-sim runs the 32-bit build and Node.js: found on
// PATH, its standard output taken where asked, its standard error kept in a file where asked,
// and the signals named passed on to it while this one waits. A child may be started ahead
// of its work and waited for later (StartChild, WaitChild); RunChild does both at once. A
// child ends when this process ends, however it ends.

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ChildOptions {
    std::string* output = nullptr;   // its standard output, else ours
    std::function<void(std::string_view)> onOutput;  // told each piece of that output as it comes
    std::string errorFile;           // its standard error, else ours
    std::vector<int> passOn;         // sent on to it when this process gets them, while it is waited for
    std::vector<int> blocked;        // blocked in it from its start, until it unblocks them itself
    bool talkedTo = false;           // a socket on its descriptor kTalkDescriptor, this end Child::talk
};

// The descriptor on which a child started with talkedTo reads what this process sends it.
inline constexpr int kTalkDescriptor = 3;

struct Child {
    pid_t pid = 0;      // 0: not started, or waited for
    int output = -1;    // where its standard output comes, where taken
    int talk = -1;      // this end of its socket, where talkedTo
    bool reaped = false;  // waited for while its output was still read
    int error = 0;      // where not started, why (an errno): its program missing, or a limit of this process's
};

struct ChildOutcome {
    bool started = false;
    int error = 0;       // where not started, why (an errno)
    int status = 0;      // as waitpid gives it
    int passedOn = 0;    // the last signal passed on, 0 for none
};

Child StartChild(const std::vector<std::string>& words, const ChildOptions& options);  // pid 0 where it cannot be started
// Takes its output, passes on options.passOn as they come, and waits for its end.
ChildOutcome WaitChild(Child& child, const ChildOptions& options);
// Ends a child never waited for (SIGKILL) and waits for it.
void StopChild(Child& child);
ChildOutcome RunChild(const std::vector<std::string>& words, const ChildOptions& options);

// A process that outlives this one to remove `folder` once this one has ended, however it
// ends (SIGKILL included): it waits on a pipe whose only writer, `watched`, this process
// holds. EndJanitor closes that end and waits for it. 0 where it cannot be started.
pid_t StartJanitor(const std::string& folder, int& watched);
void EndJanitor(pid_t janitor, int watched);

}  // namespace sim
