#include "sim/validate/isolation.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim/common/printable_text.h"

namespace sim::validate {
namespace {

// The verdict of the check running now, in memory shared with the validator. Lines are a
// kind letter (F failure, W warning, N note) and a text without line breaks.
struct Shared {
    pid_t check;  // the check's process: no other process may write here
    pid_t mainThread;
    int complete;  // the body ran to its end
    int crashed;   // the crash handler wrote its failure
    int forked;
    char entry[64];     // the entry point being run, empty between calls
    char lastEntry[64];  // the last one that returned
    char doing[320];
    uint64_t values[4];
    size_t used;
    char lines[56 * 1024];
};

Shared* gShared = nullptr;
const standin::Editor* gWatched = nullptr;
int gTraceFd = -1;
constexpr int kTraceDescriptor = 3;  // where the check's process finds its trace file
constexpr size_t kMostOutputLines = 12;

// Async-signal-safe: a crash handler and the fork and exit watchers append lines too.
void Append(char kind, const char* text, size_t length) {
    if (gShared == nullptr || getpid() != gShared->check) return;
    const size_t room = sizeof gShared->lines - gShared->used;
    if (room < 3) return;
    length = std::min(length, room - 3);
    char* at = gShared->lines + gShared->used;
    at[0] = kind;
    std::memcpy(at + 1, text, length);
    at[1 + length] = '\n';
    gShared->used += length + 2;
}

void Copy(char* field, size_t bytes, const char* text) {
    const size_t length = std::min(std::strlen(text), bytes - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

void AppendPrintable(char kind, const std::string& text) {
    const std::string printable = PrintableText(text);
    Append(kind, printable.data(), printable.size());
}

// Where the check was: "in QuorlaExtensionInvoke, after QL_LoadTGF(0, 1, 1, 0, 1, 0x08000000)".
void Where(char* text, size_t bytes) {
    const char* last = gWatched != nullptr ? gWatched->LastCall() : "";
    if (gShared->entry[0] != '\0')
        std::snprintf(text, bytes, "while %s, in %s%s%s", gShared->doing, gShared->entry, *last ? ", after " : "", last);
    else if (gShared->lastEntry[0] != '\0')
        std::snprintf(text, bytes, "while %s, after %s returned%s%s", gShared->doing, gShared->lastEntry,
                      *last ? ", its last call " : "", last);
    else
        std::snprintf(text, bytes, "while %s", gShared->doing);
}

void OnCrash(int signal, siginfo_t* info, void*) {
    if (gShared == nullptr || getpid() != gShared->check) _exit(5);
    char named[400] = "";
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (gWatched != nullptr && gWatched->NameAddress(info->si_addr, named, sizeof named)) {
    } else if (address < 65536 && gWatched != nullptr && !gWatched->settings.missingServices.empty()) {
        std::snprintf(named, sizeof named, "crashed at address 0x%lx, next to null: a service this editor lacks called",
                      static_cast<unsigned long>(address));
    } else if (address < 65536 && gWatched != nullptr && gWatched->counts.framesRefused > 0) {
        std::snprintf(named, sizeof named,
                      "crashed at address 0x%lx, next to null: a record the editor did not deliver used",
                      static_cast<unsigned long>(address));
    } else {
        std::snprintf(named, sizeof named, "crashed (%s) at address 0x%lx", strsignal(signal),
                      static_cast<unsigned long>(address));
    }
    char where[1024];
    Where(where, sizeof where);
    const bool otherThread = gettid() != gShared->mainThread;
    char line[1500];
    const int n = std::snprintf(line, sizeof line, "%s, %s%s", named, where,
                                otherThread ? ", on a thread the plug-in started" : "");
    Append('F', line, static_cast<size_t>(std::max(n, 0)));
    if (gWatched != nullptr && gTraceFd >= 0)
        for (const standin::ServiceCall& call : gWatched->calls) {
            if (write(gTraceFd, call.text.data(), call.text.size()) < 0 || write(gTraceFd, "\n", 1) < 0) break;
        }
    gShared->crashed = 1;
    _exit(3);
}

void OnFork() {  // in the process that forks, before it does
    if (gShared == nullptr || getpid() != gShared->check) return;
    gShared->forked = 1;
    char where[1024], line[1100];
    Where(where, sizeof where);
    const int n = std::snprintf(line, sizeof line, "the plug-in forked the editor's process, %s", where);
    Append('F', line, static_cast<size_t>(std::max(n, 0)));
}

void InForkedChild() { _exit(0); }  // the copy must not run the check on: no verdict twice

void OnExit() {
    if (gShared == nullptr || getpid() != gShared->check || gShared->complete) return;
    char where[1024], line[1100];
    Where(where, sizeof where);
    const int n = std::snprintf(line, sizeof line, "the plug-in ended the editor's process (exit), %s", where);
    Append('F', line, static_cast<size_t>(std::max(n, 0)));
}

std::vector<int> OpenDescriptors() {
    std::vector<int> open;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return open;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) open.push_back(fd);
    }
    closedir(folder);
    std::sort(open.begin(), open.end());
    return open;
}

int Threads() {
    int count = 0;
    DIR* folder = opendir("/proc/self/task");
    if (folder == nullptr) return 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count;
}

void SetUpCheckProcess(int log, int trace) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, 0);
    dup2(log, 1);
    dup2(log, 2);
    dup2(trace, kTraceDescriptor);
    for (int fd : OpenDescriptors())
        if (fd > kTraceDescriptor) close(fd);
    gTraceFd = kTraceDescriptor;
    setvbuf(stdout, nullptr, _IONBF, 0);  // what the plug-in prints reaches the log even if it ends the process
    gShared->check = getpid();
    gShared->mainThread = gettid();
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &action, nullptr);
    pthread_atfork(OnFork, nullptr, InForkedChild);
    std::atexit(OnExit);
}

std::vector<std::string> LastLines(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size == 0) return {};
    const off_t from = std::max<off_t>(0, info.st_size - 4096);
    std::string tail(static_cast<size_t>(info.st_size - from), '\0');
    const ssize_t n = pread(fd, tail.data(), tail.size(), from);
    tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::vector<std::string> lines;
    for (size_t start = 0; start < tail.size();) {
        size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        lines.push_back(PrintableText(tail.substr(start, end - start)));
        start = end + 1;
    }
    if (from > 0 && !lines.empty()) lines.erase(lines.begin());  // cut
    if (lines.size() > kMostOutputLines) lines.erase(lines.begin(), lines.end() - kMostOutputLines);
    return lines;
}

std::string WholeFile(int fd) {
    std::string text;
    char chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// Waits for the check's process until the deadline; false when it did not end by then.
bool WaitFor(pid_t child, int& status, std::chrono::steady_clock::time_point deadline) {
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        // Woken by any child's end, or every 50 ms at most, whichever is first.
        const auto wait = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(50));
        timespec span{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
        sigtimedwait(&childEnded, nullptr, &span);
    }
}

int MemoryFile(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0) return fd;
    FILE* file = std::tmpfile();
    return file != nullptr ? dup(fileno(file)) : -1;
}

}  // namespace

void Failure(const std::string& text) { AppendPrintable('F', text); }
void Warning(const std::string& text) { AppendPrintable('W', text); }
void Note(const std::string& text) { AppendPrintable('N', text); }
void HandBack(size_t slot, uint64_t value) {
    if (gShared != nullptr && slot < std::size(gShared->values)) gShared->values[slot] = value;
}
void Doing(const std::string& what) {
    if (gShared != nullptr) Copy(gShared->doing, sizeof gShared->doing, PrintableText(what).c_str());
}
void Watch(const standin::Editor* editor) { gWatched = editor; }
bool Tracing() { return gTraceFd >= 0; }

void TraceCalls(const standin::Editor& editor) {
    if (gTraceFd < 0) return;
    std::string text;
    for (const standin::ServiceCall& call : editor.calls) text += call.text + "\n";
    for (size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(gTraceFd, text.data() + sent, text.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

ProcessState TakeProcessState() {
    ProcessState state;
    state.descriptors = OpenDescriptors();
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now {};
        if (signal == SIGKILL || signal == SIGSTOP || sigaction(signal, nullptr, &now) != 0) continue;
        const auto handler = (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<uintptr_t>(now.sa_sigaction)
                                                               : reinterpret_cast<uintptr_t>(now.sa_handler);
        state.handlers.emplace_back(signal, handler, now.sa_flags & (SA_SIGINFO | SA_ONSTACK | SA_RESTART));
    }
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&mask, signal) == 1) state.blocked.push_back(signal);
    state.threads = Threads();
    return state;
}

void EnteringPlugin(const char* entry) {
    if (gShared != nullptr) Copy(gShared->entry, sizeof gShared->entry, entry);
}

void LeftPlugin(const char* entry, const ProcessState& before) {
    if (gShared != nullptr) {
        gShared->entry[0] = '\0';
        Copy(gShared->lastEntry, sizeof gShared->lastEntry, entry);
    }
    const ProcessState after = TakeProcessState();
    const std::string in = std::string(" in ") + entry;
    if (after.threads > before.threads)
        Failure("a thread the plug-in started is still running after " + std::string(entry) + " returned");
    for (int fd : before.descriptors)
        if (!std::binary_search(after.descriptors.begin(), after.descriptors.end(), fd))
            Failure("descriptor " + std::to_string(fd) + " of the editor's process closed" + in);
    for (int fd : after.descriptors)
        if (!std::binary_search(before.descriptors.begin(), before.descriptors.end(), fd))
            Failure("descriptor " + std::to_string(fd) + " left open" + in);
    for (const auto& handler : after.handlers)
        if (std::find(before.handlers.begin(), before.handlers.end(), handler) == before.handlers.end()) {
            const char* name = sigabbrev_np(std::get<0>(handler));
            Failure("the handler of " + (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(std::get<0>(handler))) +
                    " changed" + in);
        }
    if (after.blocked != before.blocked) Failure("the signal mask changed" + in);
}

Outcome RunIsolated(const Isolation& isolation, const std::function<void()>& body) {
    if (gShared == nullptr) {
        void* shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return {Verdict::kFail, {"no memory shared with a check's process"}, {}, {}, {}, {}, {}};
        gShared = static_cast<Shared*>(shared);
    }
    std::memset(gShared, 0, sizeof(Shared));
    gShared->check = -1;
    const int log = MemoryFile("quorla-sim check output"), trace = MemoryFile("quorla-sim check trace");
    if (log < 0 || trace < 0) return {Verdict::kFail, {"no file for a check's output"}, {}, {}, {}, {}, {}};
    sigset_t childEnded, was;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childEnded, &was);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        SetUpCheckProcess(log, trace);
        if (!isolation.trace) gTraceFd = -1;
        body();
        gShared->complete = 1;
        _exit(0);
    }
    Outcome outcome;
    int status = 0;
    bool hung = false;
    if (child < 0) {
        outcome.failures.push_back("no process for the check");
    } else {
        setpgid(child, child);
        hung = !WaitFor(child, status,
                        std::chrono::steady_clock::now() + std::chrono::seconds(isolation.timeoutSeconds));
        if (hung) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        // A process the plug-in started, by any means, outlives the check only as a failure.
        if (kill(-child, 0) == 0) {
            kill(-child, SIGKILL);
            if (!gShared->forked) outcome.failures.push_back("a process the plug-in started outlived its check");
        }
    }
    sigprocmask(SIG_SETMASK, &was, nullptr);

    const std::string lines(gShared->lines, std::min(gShared->used, sizeof gShared->lines));
    for (size_t start = 0; start < lines.size();) {
        const size_t end = lines.find('\n', start);
        if (end == std::string::npos) break;
        const std::string text = lines.substr(start + 1, end - start - 1);
        switch (lines[start]) {
            case 'F': outcome.failures.push_back(text); break;
            case 'W': outcome.warnings.push_back(text); break;
            default: outcome.notes.push_back(text);
        }
        start = end + 1;
    }
    if (child > 0 && !gShared->complete && !gShared->crashed) {
        char where[1024];
        Where(where, sizeof where);
        if (hung)
            outcome.failures.push_back("hung: no answer within " + std::to_string(isolation.timeoutSeconds) + " s, " + where);
        else if (WIFSIGNALED(status))
            outcome.failures.push_back(std::string("crashed (") + strsignal(WTERMSIG(status)) + "), " + where);
        else
            outcome.failures.push_back("ended without a verdict: exit status " + std::to_string(WEXITSTATUS(status)) + ", " +
                                       where);
    }
    std::copy(std::begin(gShared->values), std::end(gShared->values), outcome.values.begin());
    outcome.output = LastLines(log);
    if (isolation.trace) outcome.trace = WholeFile(trace);
    close(log);
    close(trace);
    outcome.verdict = !outcome.failures.empty() ? Verdict::kFail : !outcome.warnings.empty() ? Verdict::kWarn : Verdict::kPass;
    return outcome;
}

}  // namespace sim::validate
