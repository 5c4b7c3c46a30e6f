#pragma once
// A handler for some signals for as long as a scope lasts; the handlers before come back
// when it ends. And how messages name a signal.

#include <signal.h>
#include <string.h>

#include <array>
#include <cstddef>
#include <string>

namespace sim {

// A signal's name without its SIG ("TERM"), "?" for one without a name; safe in a handler.
inline const char* SignalName(int signal) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? name : "?";
}

// Signals that a write raises where it cannot go on (a reader gone, the file-size limit):
// ignored, so that the write fails with EPIPE or EFBIG and the output is a failure with a
// message, its old file kept, rather than a silent end that leaves files half placed. The
// programs quorla-sim starts get them back as they were meant to be.
inline constexpr int kSignalsAsWriteErrors[] = {SIGPIPE, SIGXFSZ};
inline void TakeSignalsAsWriteErrors() {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    for (const int signal : kSignalsAsWriteErrors) sigaction(signal, &ignored, nullptr);
}

// A run stopped by a signal: thrown to main, which ends with 128 and the signal and says
// "stopped by SIG<name> <when>".
struct Stopped {
    int signal;
    std::string when = "while writing; the file is left as it was";
};

template <size_t Count>
class HandledSignals {
public:
    HandledSignals(const std::array<int, Count>& signals, void (*handler)(int)) : signals_(signals) {
        struct sigaction action {};
        action.sa_handler = handler;
        for (size_t k = 0; k < Count; ++k) sigaction(signals_[k], &action, &previous_[k]);
    }
    ~HandledSignals() {
        for (size_t k = 0; k < Count; ++k) sigaction(signals_[k], &previous_[k], nullptr);
    }
    HandledSignals(const HandledSignals&) = delete;
    HandledSignals& operator=(const HandledSignals&) = delete;

private:
    std::array<int, Count> signals_;
    std::array<struct sigaction, Count> previous_{};
};

}  // namespace sim
