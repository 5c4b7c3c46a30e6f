#pragma once
// Each check of the validator runs in a process of its own, watched from outside the
// plug-in's reach: validator -> keeper -> watcher -> check. Where the system allows it the
// keeper is the first process of a process-number space of the check's own, in which the
// validator does not exist and which ends with every process in it. The check's verdict
// comes back as lines through a pipe, which the plug-in can write into but not take back
// from; a line the check did not write, or a check that did not end by its own last line,
// fails. The watcher takes in any process the plug-in leaves behind (a failure, and
// ended); the keeper tells when the plug-in killed the watcher, its parent. The check's
// process prints into a log of its own; it may not fork, end the process, or change the
// process's descriptors, signal handlers or threads: each is a named failure of the check
// during which it happened. Whatever the plug-in does, RunIsolated answers exactly one outcome.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "sim/common/input_error.h"

#include "editor/standin_editor.h"

namespace sim::validate {

enum class Verdict { kPass, kWarn, kFail };

struct Outcome {
    Verdict verdict = Verdict::kPass;
    std::vector<std::string> failures;
    std::vector<std::string> lacked;  // what the validator itself could not do: no verdict, an error
    std::vector<std::string> warnings;
    std::vector<std::string> notes;   // what a passing check reports
    std::vector<std::string> output;  // the last lines the plug-in printed
    std::string trace;                // the service calls, with --trace
    std::array<uint64_t, 4> values{};  // what a probe hands back
};

// The validator could not do its own work (a process, memory, a pipe): no verdict on any
// plug-in can be given, and none is written.
struct ValidatorLacked : InputError {
    using InputError::InputError;
};

struct Isolation {
    int timeoutSeconds = 10;
    bool trace = false;
    std::string folder;  // the plug-in's working folder, empty, the one place it may write in
};

// What the check's process was confined to before the plug-in was loaded, in words.
const std::string& Confinement();

Outcome RunIsolated(const Isolation& isolation, const std::function<void()>& body);
// Once, in the validator: its own descriptors and memory closed to other processes of its
// user, and whatever a check leaves behind its watchers taken in, to be ended.
void MakeVerdictsUnreachable();

// ---- In the check's process.

// Runs `body` in a copy of the check's process, which writes the check's verdict lines
// while it lives: a fork server's child. The check's process keeps its plug-in as loaded,
// never called, for the next copy. Whether the copy ran `body` to its end, and its answer;
// a copy that crashed or ended otherwise is a failure of the check, already written.
struct CopyEnd {
    bool completed;
    uint64_t value;
};
CopyEnd RunInCopy(const std::function<uint64_t()>& body);
// As many copies at once, each given its number, 0 to count - 1 (at most 8); each one's end.
std::vector<CopyEnd> RunInCopies(int count, const std::function<uint64_t(int)>& body);

void Failure(const std::string& text);
void Warning(const std::string& text);
void Note(const std::string& text);
void HandBack(size_t slot, uint64_t value);
void Doing(const std::string& what);  // what the check does now, named if it crashes or hangs
// The editor whose records a crash is looked up in; its calls go to the trace.
void Watch(const standin::Editor* editor);
void TraceCalls(const standin::Editor& editor);
bool Tracing();

// One call of an entry point, or the plug-in's load or unload, watched: the process's
// descriptors, signal handlers, signal mask, threads, and the floating-point units (the x87
// register stack empty, its control word and SSE's as found) must be as the plug-in found
// them when it returns.
struct ProcessState {
    std::vector<int> descriptors;
    std::vector<std::tuple<int, uintptr_t, int>> handlers;  // each signal, its handler and flags
    std::vector<int> blocked;
    int threads = 0;
    std::vector<int> children;  // the processes this one started, still there
    uint16_t x87Control = 0;
    uint16_t x87Tags = 0xFFFF;  // 0xFFFF: every register empty
    uint32_t sseControl = 0;    // MXCSR without its exception flags
    std::vector<std::pair<uint64_t, uint64_t>> limits;  // each of kWatchedLimits: soft, hard
};
ProcessState TakeProcessState();
void EnteringPlugin(const char* entry);
void LeftPlugin(const char* entry, const ProcessState& before);

template <typename Call>
auto Entering(const char* entry, Call call) {
    const ProcessState before = TakeProcessState();
    EnteringPlugin(entry);
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        LeftPlugin(entry, before);
    } else {
        auto result = call();
        LeftPlugin(entry, before);
        return result;
    }
}

}  // namespace sim::validate
