#include "sim/validate/isolation.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
#include <exception>
#include <new>

#include "sim/common/input_error.h"
#include "sim/common/printable_text.h"
#include "sim/common/terminate_cause.h"
#include "editor/x87_stack.h"
#include "sim/validate/sandbox.h"

namespace sim::validate {
namespace {

// Where the check is, in memory shared with the validator: only what names a hang or a
// crash. The verdicts themselves travel through a pipe (below), which the plug-in can
// write into but not take back from.
struct Whereabouts {
    pid_t mainThread;
    char entry[64];      // the entry point being run, empty between calls
    char lastEntry[64];  // the last one that returned
    char doing[320];
};

Whereabouts* gWhere = nullptr;
pid_t gCheck = -1;  // the check's process, in its own memory: only it writes verdicts
int gVerdicts = -1;  // the pipe's writing end, in the check's process and its watchers
int gWatcherLines = -1;  // the watchers' own pipe, which the check's process never holds
size_t gLinesSent = 0;
bool gComplete = false;

// A copy of the check's process (RunInCopy) tells the check how it ended through a page
// they share: the lines it wrote, what it handed back, whether it ended the check.
struct CopyReport {
    size_t lines;
    uint64_t value;
    int reported;  // the copy ran to its end (or its crash handler ran)
    int endsCheck;  // the copy's verdict ends the check (a thread left running)
};
CopyReport* gCopy = nullptr;  // in a copy: where to report; null in the check itself
bool gCopying = false;        // the check forks a copy of itself: not the plug-in's fork
bool gLinesUnknown = false;   // a copy ended without reporting its lines
const standin::Editor* gWatched = nullptr;
int gTraceFd = -1;
constexpr int kTraceDescriptor = 3;  // where the check's process finds its trace file
// Far from the numbers a plug-in's own files get, yet inside the process's first 64: a
// larger number grows the descriptor table, and every look at the open descriptors (twice
// an entry point's call) scans the whole table.
constexpr int kVerdictDescriptor = 63;
constexpr int kWatcherDescriptor = 62;
// The most the validator reads of a check's lines: a check's own come to a few hundred
// kilobytes at most; what a plug-in writes beyond that is neither kept nor waited for.
constexpr size_t kMostVerdictBytes = size_t{16} << 20;
constexpr size_t kMostOutputLines = 12;
constexpr size_t kLongestLine = 4000;  // below PIPE_BUF: each line one write, never interleaved
// How the watchers hand the check's end on: its exit code, or 128 and its signal; and
// kWatcherKilled when the plug-in killed the process that watched it.
constexpr int kWatcherKilled = 125;
constexpr int kChannelLost = 124;  // a verdict could not be written: the plug-in closed the pipe
constexpr int kValidatorLacked = 123;  // a watcher could not do its own work (an 'e' line says what)

// Async-signal-safe: a crash handler and the fork and exit watchers write lines too.
void WriteLine(char kind, const char* text, size_t length, int into = gVerdicts) {
    char line[kLongestLine + 2];
    length = std::min(length, kLongestLine);
    line[0] = kind;
    std::memcpy(line + 1, text, length);
    line[1 + length] = '\n';
    // A pipe takes a line this short whole; should a write still come back short, the rest follows.
    for (size_t sent = 0; sent < length + 2;) {
        const ssize_t n = write(into, line + sent, length + 2 - sent);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else _exit(kChannelLost);
    }
}

void Append(char kind, const char* text, size_t length) {
    if (gVerdicts < 0 || getpid() != gCheck) return;
    WriteLine(kind, text, length);
    ++gLinesSent;
}

// A failure seen by a watcher of the check, outside the plug-in's process.
void WatcherFailure(const char* text) { WriteLine('f', text, std::strlen(text), gWatcherLines); }
// What a watcher could not do for want of a process, memory or a descriptor: the
// validator's own failure, never the plug-in's.
[[noreturn]] void WatcherLacked(const char* text) {
    WriteLine('e', text, std::strlen(text), gWatcherLines);
    _exit(kValidatorLacked);
}

void Copy(char* field, size_t bytes, const char* text) {
    const size_t length = std::min(std::strlen(text), bytes - 1);
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// The check's last line, which counts the lines before it; then the process ends, at once.
[[noreturn]] void EndCheck() {
    if (gCopy != nullptr) {  // a copy: the check it came from ends the check
        gCopy->lines = gLinesSent;
        gCopy->endsCheck = 1;
        gCopy->reported = 1;
        _exit(0);
    }
    gComplete = true;
    char count[32];
    // "?" when a copy ended without telling how many lines it wrote: its end is a failure
    // of its own, and the count can no longer be told.
    const int n = gLinesUnknown ? std::snprintf(count, sizeof count, "?") : std::snprintf(count, sizeof count, "%zu", gLinesSent);
    WriteLine('C', count, static_cast<size_t>(n));
    _exit(0);
}

// The process's limits a plug-in could lower to end the check for want of memory, files or time.
struct WatchedLimit {
    int resource;
    const char* name;
};
constexpr WatchedLimit kWatchedLimits[] = {{RLIMIT_AS, "RLIMIT_AS"},         {RLIMIT_DATA, "RLIMIT_DATA"},
                                           {RLIMIT_STACK, "RLIMIT_STACK"},   {RLIMIT_NOFILE, "RLIMIT_NOFILE"},
                                           {RLIMIT_CPU, "RLIMIT_CPU"},       {RLIMIT_FSIZE, "RLIMIT_FSIZE"},
                                           {RLIMIT_NPROC, "RLIMIT_NPROC"},   {RLIMIT_MEMLOCK, "RLIMIT_MEMLOCK"}};
rlimit gAddressSpace{};  // as the check's process began: a lack of memory below it is the plug-in's doing

// The check's process ran out of memory: the validator's want, not the plug-in's fault (the
// check's line says so, without allocating), and the check ends.
[[noreturn]] void CheckLackedMemory() {
    rlimit now{};
    if (getrlimit(RLIMIT_AS, &now) == 0 && now.rlim_cur < gAddressSpace.rlim_cur) {
        static const char kLowered[] = "the check's process ran out of memory after the plug-in lowered its address space (RLIMIT_AS)";
        Append('F', kLowered, sizeof kLowered - 1);
    } else {
        static const char kLacked[] = "no memory for the check's process";
        Append('E', kLacked, sizeof kLacked - 1);
    }
    EndCheck();
}

// Where no exception may pass (a library's destructor, the plug-in's own frames).
[[noreturn]] void OnCheckTerminate() {
    if (TerminatingForWantOfMemory()) CheckLackedMemory();
    std::abort();
}

void AppendPrintable(char kind, const std::string& text) {
    const std::string printable = PrintableText(text);
    Append(kind, printable.data(), printable.size());
}

// Where the check was: "in QuorlaExtensionInvoke, after QL_LoadTGF(0, 1, 1, 0, 1, 0x08000000)".
void Where(char* text, size_t bytes) {
    const char* last = gWatched != nullptr ? gWatched->LastCall() : "";
    char doing[sizeof gWhere->doing], entry[sizeof gWhere->entry], lastEntry[sizeof gWhere->lastEntry];
    Copy(doing, sizeof doing, gWhere->doing);  // a plug-in may have written over them: bounded copies
    Copy(entry, sizeof entry, gWhere->entry);
    Copy(lastEntry, sizeof lastEntry, gWhere->lastEntry);
    if (entry[0] != '\0')
        std::snprintf(text, bytes, "while %s, in %s%s%s", doing, entry, *last ? ", after " : "", last);
    else if (lastEntry[0] != '\0')
        std::snprintf(text, bytes, "while %s, after %s returned%s%s", doing, lastEntry, *last ? ", its last call " : "", last);
    else
        std::snprintf(text, bytes, "while %s", doing);
}

void OnCrash(int signal, siginfo_t* info, void* context) {
    if (getpid() != gCheck) _exit(5);
    char named[400] = "";
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (signal == SIGABRT) {
        std::snprintf(named, sizeof named, "crashed (Aborted)");
    } else if (signal == SIGSYS && CalledText(info, context, named, sizeof named)) {
    } else if (gWatched != nullptr && gWatched->NameAddress(info->si_addr, named, sizeof named)) {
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
    const bool otherThread = gettid() != gWhere->mainThread;
    char line[1500];
    const int n = std::snprintf(line, sizeof line, "%s, %s%s", named, where,
                                otherThread ? ", on a thread the plug-in started" : "");
    Append('F', line, static_cast<size_t>(std::max(n, 0)));
    if (gWatched != nullptr && gTraceFd >= 0)
        for (const standin::ServiceCall& call : gWatched->calls) {
            if (write(gTraceFd, call.text.data(), call.text.size()) < 0 || write(gTraceFd, "\n", 1) < 0) break;
        }
    if (gCopy != nullptr) {
        gCopy->lines = gLinesSent;
        gCopy->reported = 1;
    }
    _exit(3);
}

void OnFork() {  // in the process that forks, before it does
    if (getpid() != gCheck || gCopying) return;
    char where[1024], line[1100];
    Where(where, sizeof where);
    const int n = std::snprintf(line, sizeof line, "the plug-in forked the editor's process, %s", where);
    Append('F', line, static_cast<size_t>(std::max(n, 0)));
}

void InForkedChild() {  // the plug-in's copy must not run the check on: no verdict twice
    if (!gCopying) _exit(0);
}

void OnExit() {
    if (getpid() != gCheck || gComplete) return;
    char where[1024], line[1100];
    Where(where, sizeof where);
    const int n = std::snprintf(line, sizeof line, "the plug-in ended the editor's process (exit), %s", where);
    Append('F', line, static_cast<size_t>(std::max(n, 0)));
    // Said: the process ends here, before any later exit handler (a sanitizer's leak check,
    // which starts a process of its own) runs under the filter of system calls.
    if (gCopy != nullptr) {
        gCopy->lines = gLinesSent;
        gCopy->reported = 1;
    }
    _exit(3);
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

std::string gConfinement;

void SetUpCheckProcess(int log, int trace, const std::string& folder) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_DUMPABLE, 1);  // its own /proc entries readable to itself, as any program's are
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, 0);
    dup2(log, 1);
    dup2(log, 2);
    dup2(trace, kTraceDescriptor);
    for (int fd : OpenDescriptors())
        if (fd > kTraceDescriptor && fd != kVerdictDescriptor) close(fd);
    gTraceFd = kTraceDescriptor;
    setvbuf(stdout, nullptr, _IONBF, 0);  // what the plug-in prints reaches the log even if it ends the process
    gCheck = getpid();
    gWhere->mainThread = gettid();
    std::set_terminate(OnCheckTerminate);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS}) sigaction(signal, &action, nullptr);
    pthread_atfork(OnFork, nullptr, InForkedChild);
    std::atexit(OnExit);
    gConfinement = ConfineFileSystem(folder);
    getrlimit(RLIMIT_AS, &gAddressSpace);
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

// The check's own namespaces, where the system allows them: a process-number space in which
// the validator does not exist (no number to signal, no /proc entry to open its descriptors
// through), and which ends with every process in it when its first one does. As root a
// plain unshare; otherwise inside a user namespace of one user, the caller's own.
bool EnterOwnNamespaces() {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) == 0) return true;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* file, const std::string& text) {
        const int fd = open(file, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (write(fd, text.data(), text.size()) < 0) {
        }
        close(fd);
    };
    put("/proc/self/setgroups", "deny");
    put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    return true;
}

// In the namespace's first process: a /proc of its own, which shows only the check's processes.
void MountOwnProc() {
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
}

// Waits for `child`, reaping any other child that ends meanwhile.
int WaitForChild(pid_t child) {
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended == child) return status;
        if (ended < 0 && errno != EINTR) return 0;
    }
}

// The children this process has now (orphans it took in as a subreaper among them).
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(gettid()));
    if (FILE* file = std::fopen(path, "re")) {
        int pid = 0;
        while (std::fscanf(file, "%d", &pid) == 1) children.push_back(pid);
        std::fclose(file);
    }
    return children;
}

std::string CommandOf(pid_t pid) {
    char path[64], name[64] = "";
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    if (FILE* file = std::fopen(path, "re")) {
        if (std::fgets(name, sizeof name, file) == nullptr) name[0] = '\0';
        std::fclose(file);
    }
    std::string text = name;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Every process the check left behind, ended; whether there was one. A copy the check's
// fork handler is ending gets a moment to go.
bool EndLeftovers() {
    bool any = false;
    for (int round = 0; round < 200; ++round) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const std::vector<pid_t> children = Children();
        if (children.empty()) return any;
        if (round < 20) {  // 100 ms for processes that are ending anyway
            usleep(5000);
            continue;
        }
        if (!any) {
            const std::string text = "a process the plug-in started outlived its check (" + PrintableText(CommandOf(children.front())) +
                                     (children.size() > 1 ? ", and " + std::to_string(children.size() - 1) + " more" : "") + ")";
            WatcherFailure(text.c_str());
        }
        any = true;
        for (pid_t child : children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    return any;
}

int ExitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::min(WEXITSTATUS(status), 127);
}

// The watcher: starts the check, takes in whatever it leaves behind, and hands its end on
// as an exit code. The plug-in sees it as its parent process.
[[noreturn]] void Watcher(const std::function<void()>& startCheck) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_DUMPABLE, 0);  // its descriptors, the watchers' channel among them, closed to the plug-in
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t check = fork();
    if (check == 0) {
        startCheck();
        _exit(0);
    }
    if (check < 0) WatcherLacked("no process for the check");
    const int status = WaitForChild(check);
    EndLeftovers();
    _exit(ExitCodeOf(status));
}

// The keeper: the watcher's parent, out of the plug-in's reach; it tells when the plug-in
// killed its watcher.
[[noreturn]] void Keeper(const std::function<void()>& startCheck) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_DUMPABLE, 0);
    const pid_t watcher = fork();
    if (watcher == 0) Watcher(startCheck);
    if (watcher < 0) WatcherLacked("no process to watch the check");
    const int status = WaitForChild(watcher);
    if (WIFSIGNALED(status)) {
        const std::string text = std::string("the plug-in killed its parent process, the editor (") + strsignal(WTERMSIG(status)) + ")";
        WatcherFailure(text.c_str());
        _exit(kWatcherKilled);
    }
    _exit(WEXITSTATUS(status));
}

// What the validator reads from a check: the check's own lines, and the watchers'.
struct Channels {
    int check, watchers;
    std::string checkLines, watcherLines;
    bool overflowed = false;  // more than kMostVerdictBytes came through the check's channel
};

// Reads what is there now on both channels; false when both have ended.
// `unread`: the errno of a read that failed, else 0 (the validator's own failure).
bool ReadAvailable(Channels& c, bool& checkOpen, bool& watchersOpen, int& unread) {
    for (auto [fd, open, lines] : {std::tuple{c.check, &checkOpen, &c.checkLines}, std::tuple{c.watchers, &watchersOpen, &c.watcherLines}}) {
        // At most 4 MB a channel before the deadline is looked at again.
        for (int chunks = 0; *open && chunks < 64; ++chunks) {
            char chunk[65536];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) {
                // Bounded: a plug-in that writes without end into the channel is failed for
                // writing into it, not followed into all the memory it asks for.
                if (lines->size() + static_cast<size_t>(n) <= kMostVerdictBytes) lines->append(chunk, static_cast<size_t>(n));
                else c.overflowed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n < 0) unread = errno;
            *open = false;
        }
    }
    return checkOpen || watchersOpen;
}

// Waits for the check's chain of processes until the deadline, reading its lines as they
// come so that the pipes never fill; false when it did not end by then.
bool WaitFor(pid_t child, Channels& c, int& status, std::chrono::steady_clock::time_point deadline, int& unread) {
    bool checkOpen = true, watchersOpen = true;
    for (;;) {
        const bool open = ReadAvailable(c, checkOpen, watchersOpen, unread);
        const pid_t ended = waitpid(child, &status, WNOHANG);
        // Ended: a process it left may still hold a pipe; what is there now was read above.
        if (ended == child) {
            ReadAvailable(c, checkOpen, watchersOpen, unread);
            return true;
        }
        if (ended < 0 && errno != EINTR && errno != ECHILD) return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        // Woken by a line, a pipe's end, or every 20 ms to see whether the chain ended.
        const auto wait = std::min<std::chrono::milliseconds>(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                                                  std::chrono::milliseconds(1),
                                                              std::chrono::milliseconds(20));
        pollfd reading[2] = {{checkOpen ? c.check : -1, POLLIN, 0}, {watchersOpen ? c.watchers : -1, POLLIN, 0}};
        if (open) poll(reading, 2, static_cast<int>(wait.count()));
        else usleep(1000);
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
    const std::string text = std::to_string(slot) + " " + std::to_string(value);
    Append('V', text.data(), text.size());
}
void Doing(const std::string& what) {
    if (gWhere != nullptr) Copy(gWhere->doing, sizeof gWhere->doing, PrintableText(what).c_str());
}
void Watch(const standin::Editor* editor) { gWatched = editor; }
bool Tracing() { return gTraceFd >= 0; }

void TraceCalls(const standin::Editor& editor) {
    if (gTraceFd < 0) return;
    std::string text;
    for (const standin::ServiceCall& call : editor.calls)
        text += call.text + (call.broke.empty() ? "" : "   <- " + call.broke) + "\n";
    for (size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(gTraceFd, text.data() + sent, text.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

namespace {

struct SignalHandler {
    uintptr_t handler;
    int flags;
};

SignalHandler HandlerOf(int signal) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0) return {0, 0};
    const auto handler = (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<uintptr_t>(now.sa_sigaction)
                                                           : reinterpret_cast<uintptr_t>(now.sa_handler);
    return {handler, now.sa_flags & (SA_SIGINFO | SA_ONSTACK | SA_RESTART)};
}

// The process's ignored and caught signals and its thread count, from /proc/self/status:
// one read where asking each signal's handler costs some sixty calls, twice a command.
// False where that file does not show this process's own signals (under an emulator).
bool StatusOf(uint64_t& ignored, uint64_t& caught, int& threads) {
#if defined(__i386__)
    (void)ignored, (void)caught, (void)threads;
    return false;  // the 32-bit build runs under qemu, whose own handlers the file shows
#else
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* ign = std::strstr(text, "SigIgn:");
    const char* cgt = std::strstr(text, "SigCgt:");
    const char* thr = std::strstr(text, "Threads:");
    if (ign == nullptr || cgt == nullptr || thr == nullptr) return false;
    ignored = std::strtoull(ign + 7, nullptr, 16);
    caught = std::strtoull(cgt + 7, nullptr, 16);
    threads = std::atoi(thr + 8);
    return true;
#endif
}

std::string Hex16(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}
}  // namespace

ProcessState TakeProcessState() {
    ProcessState state;
    // The floating-point units first, before anything of the validator's own touches them.
#if defined(__i386__) || defined(__x86_64__)
    uint8_t environment[28];
    asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    state.x87Control = static_cast<uint16_t>(environment[0] | environment[1] << 8);
    state.x87Tags = static_cast<uint16_t>(environment[8] | environment[9] << 8);
#endif
#if defined(__x86_64__)
    state.sseControl = __builtin_ia32_stmxcsr() & ~0x3Fu;
#endif
    // Under the filter of system calls neither limits nor processes can change: not asked.
    const bool filtered = SystemCallsFiltered();
    for (const WatchedLimit& limit : kWatchedLimits) {
        if (filtered) break;
        rlimit now{};
        getrlimit(limit.resource, &now);
        state.limits.emplace_back(now.rlim_cur, now.rlim_max);
    }
    state.descriptors = OpenDescriptors();
    uint64_t ignored = 0, caught = 0;
    if (StatusOf(ignored, caught, state.threads)) {
        for (int signal = 1; signal < NSIG && signal <= 64; ++signal) {
            if (signal >= 32 && signal < SIGRTMIN) continue;  // the C library's own, out of a program's reach
            const uint64_t bit = uint64_t{1} << (signal - 1);
            if (caught & bit) {
                const SignalHandler h = HandlerOf(signal);
                state.handlers.emplace_back(signal, h.handler, h.flags);
            } else if (ignored & bit) {
                state.handlers.emplace_back(signal, reinterpret_cast<uintptr_t>(SIG_IGN), 0);
            }
        }
    } else {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal == SIGKILL || signal == SIGSTOP) continue;
            const SignalHandler h = HandlerOf(signal);
            // An ignored signal as the status file tells it: ignored, whatever flags it was set with.
            const bool ignored = h.handler == reinterpret_cast<uintptr_t>(SIG_IGN);
            if (h.handler != reinterpret_cast<uintptr_t>(SIG_DFL)) state.handlers.emplace_back(signal, h.handler, ignored ? 0 : h.flags);
        }
        state.threads = Threads();
    }
    if (!filtered)
        for (pid_t child : Children()) state.children.push_back(static_cast<int>(child));
    std::sort(state.children.begin(), state.children.end());
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&mask, signal) == 1) state.blocked.push_back(signal);
    return state;
}

void EnteringPlugin(const char* entry) {
    if (gWhere != nullptr) Copy(gWhere->entry, sizeof gWhere->entry, entry);
}

void LeftPlugin(const char* entry, const ProcessState& before) {
    if (gWhere != nullptr) {
        gWhere->entry[0] = '\0';
        Copy(gWhere->lastEntry, sizeof gWhere->lastEntry, entry);
    }
    const ProcessState after = TakeProcessState();
    const std::string in = std::string(" in ") + entry;
    if (after.threads > before.threads) {
        // The thread may do anything from now on, to whatever the check does next: the
        // check ends here, with this failure its verdict.
        Failure("a thread the plug-in started is still running after " + std::string(entry) + " returned");
        EndCheck();
    }
    for (int child : after.children)
        if (!std::binary_search(before.children.begin(), before.children.end(), child))
            Failure("a process the plug-in started (" + PrintableText(CommandOf(child)) + ") still there after " + entry + " returned");
    for (int fd : before.descriptors)
        if (!std::binary_search(after.descriptors.begin(), after.descriptors.end(), fd))
            Failure("descriptor " + std::to_string(fd) + " of the editor's process closed" + in);
    for (int fd : after.descriptors)
        if (!std::binary_search(before.descriptors.begin(), before.descriptors.end(), fd))
            Failure("descriptor " + std::to_string(fd) + " left open" + in);
    // Each signal whose handler is not the default, before and after: one that changed,
    // came or went is named.
    std::vector<std::tuple<int, uintptr_t, int>> changed;
    for (const auto& handler : after.handlers)
        if (std::find(before.handlers.begin(), before.handlers.end(), handler) == before.handlers.end()) changed.push_back(handler);
    for (const auto& handler : before.handlers)
        if (std::none_of(after.handlers.begin(), after.handlers.end(), [&](const auto& h) { return std::get<0>(h) == std::get<0>(handler); }))
            changed.push_back(handler);
    for (const auto& handler : changed) {
        const char* name = sigabbrev_np(std::get<0>(handler));
        Failure("the handler of " + (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(std::get<0>(handler))) +
                " changed" + in);
    }
    if (after.blocked != before.blocked) Failure("the signal mask changed" + in);
    for (size_t k = 0; k < std::size(kWatchedLimits) && k < after.limits.size() && k < before.limits.size(); ++k)
        if (after.limits[k] != before.limits[k]) Failure(std::string("the process's limit ") + kWatchedLimits[k].name + " changed" + in);
    // The floating-point units as the validator's own code needs them, whatever the plug-in left.
    if (const std::string left = standin::X87StackLeft(after.x87Tags); !left.empty()) Failure(left + in);
    if (after.x87Control != before.x87Control)
        Failure("the x87 control word changed from " + Hex16(before.x87Control) + " to " + Hex16(after.x87Control) + in);
    if (after.sseControl != before.sseControl)
        Failure("the SSE control word (MXCSR) changed from " + Hex16(before.sseControl) + " to " + Hex16(after.sseControl) + in);
#if defined(__i386__) || defined(__x86_64__)
    if (after.x87Tags != 0xFFFF || after.x87Control != before.x87Control) {
        const uint16_t control = before.x87Control;
        asm volatile("fninit\n\tfldcw %0" : : "m"(control));
    }
#endif
#if defined(__x86_64__)
    if (after.sseControl != before.sseControl) __builtin_ia32_ldmxcsr(before.sseControl | (__builtin_ia32_stmxcsr() & 0x3Fu));
#endif
}

namespace {

// The check's lines as the validator reads them: F, W, N and V lines from the check's
// process, counted by its last line, C; f lines from its watchers. Anything else, a count
// that does not match, or a line after C, was written by the plug-in, and fails the check.
// Whether the check ran to its end.
bool ReadLines(const std::string& lines, bool overflowed, Outcome& outcome) {
    size_t fromCheck = 0;
    bool complete = false, forged = false;
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) {
            forged = true;
            break;
        }
        const std::string text = lines.substr(start + 1, end - start - 1);
        const char kind = lines[start];
        start = end + 1;
        if (complete) {
            forged = true;
            continue;
        }
        switch (kind) {
            case 'F': outcome.failures.push_back(PrintableText(text)); break;
            case 'E': outcome.lacked.push_back(PrintableText(text)); break;
            case 'W': outcome.warnings.push_back(PrintableText(text)); break;
            case 'N': outcome.notes.push_back(PrintableText(text)); break;
            case 'V': {
                size_t slot = 0;
                unsigned long long value = 0;
                if (std::sscanf(text.c_str(), "%zu %llu", &slot, &value) == 2 && slot < outcome.values.size()) outcome.values[slot] = value;
                else forged = true;
                break;
            }
            case 'C':
                complete = text == std::to_string(fromCheck) || text == "?";
                forged = forged || !complete;
                continue;
            default: forged = true;
        }
        ++fromCheck;
    }
    if (overflowed)
        outcome.failures.push_back("the plug-in wrote more than " + std::to_string(kMostVerdictBytes >> 20) +
                                   " MB into the channel that carries the check's verdict to the validator");
    else if (forged)
        outcome.failures.push_back("the plug-in wrote into the channel that carries the check's verdict to the validator");
    // A forged check's word that it lacked memory is no word: the failure stands instead.
    if (forged || overflowed) outcome.lacked.clear();
    return complete && !forged && !overflowed;
}

// The watchers' lines, through a pipe the check's process never holds: their failures
// ('f') and what they lacked ('e').
void ReadWatcherLines(const std::string& lines, Outcome& outcome) {
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string text = lines.substr(start + 1, end - start - 1);
        if (lines[start] == 'f') outcome.failures.push_back(PrintableText(text));
        else if (lines[start] == 'e') outcome.lacked.push_back(PrintableText(text));
        start = end + 1;
    }
}

}  // namespace

std::vector<CopyEnd> RunInCopies(int count, const std::function<uint64_t(int)>& body) {
    constexpr int kMostCopies = 8;
    static CopyReport* shared = nullptr;
    if (shared == nullptr) {
        void* page = mmap(nullptr, sizeof(CopyReport) * kMostCopies, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            AppendPrintable('E', std::string("no memory shared with a copy of the check: ") + std::strerror(errno));
            return std::vector<CopyEnd>(static_cast<size_t>(count), CopyEnd{false, 0});
        }
        shared = static_cast<CopyReport*>(page);
    }
    count = std::clamp(count, 1, kMostCopies);
    std::vector<pid_t> copies(static_cast<size_t>(count), -1);
    std::fflush(stdout);
    for (int k = 0; k < count; ++k) {
        shared[k] = CopyReport{};
        gCopying = true;
        const pid_t copy = fork();
        gCopying = false;
        if (copy == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            FilterSystemCalls();  // the copy calls the plug-in; the check that copies it may not
            gCheck = getpid();
            gLinesSent = 0;
            gCopy = &shared[k];
            const uint64_t value = body(k);
            gCopy->value = value;
            gCopy->lines = gLinesSent;
            gCopy->reported = 1;
            _exit(0);
        }
        if (copy < 0) AppendPrintable('E', std::string("no process for a copy of the check: ") + std::strerror(errno));
        copies[static_cast<size_t>(k)] = copy;
    }
    std::vector<CopyEnd> ends;
    bool endsCheck = false;
    for (int k = 0; k < count; ++k) {
        const pid_t copy = copies[static_cast<size_t>(k)];
        CopyReport& report = shared[k];
        if (copy < 0) {
            ends.push_back({false, 0});
            continue;
        }
        int status = 0;
        while (waitpid(copy, &status, 0) < 0 && errno == EINTR) {
        }
        if (report.reported) gLinesSent += report.lines;
        else gLinesUnknown = true;
        endsCheck = endsCheck || report.endsCheck;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.reported) {
            ends.push_back({true, report.value});
            continue;
        }
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 3)) {  // 3: the crash handler said what happened
            char where[1024];
            Where(where, sizeof where);
            Failure(WIFSIGNALED(status) ? std::string("crashed (") + strsignal(WTERMSIG(status)) + "), " + where
                                        : "ended without a verdict: exit status " + std::to_string(WEXITSTATUS(status)) + ", " + where);
        }
        ends.push_back({false, 0});
    }
    if (endsCheck) EndCheck();
    return ends;
}

CopyEnd RunInCopy(const std::function<uint64_t()>& body) {
    return RunInCopies(1, [&](int) { return body(); }).front();
}

const std::string& Confinement() { return gConfinement; }

void MakeVerdictsUnreachable() {
    // The validator's descriptors, memory and report: not open to another process of its
    // user through /proc or ptrace (a plug-in's, where namespaces are not to be had).
    prctl(PR_SET_DUMPABLE, 0);
    // A process a check leaves behind when its watchers are gone comes here, to be ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Outcome RunIsolated(const Isolation& isolation, const std::function<void()>& body) {
    if (gWhere == nullptr) {
        void* shared = mmap(nullptr, sizeof(Whereabouts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            throw ValidatorLacked(std::string("validate could not run its checks: no memory shared with a check's process (") + std::strerror(errno) + ")");
        gWhere = static_cast<Whereabouts*>(shared);
    }
    std::memset(gWhere, 0, sizeof(Whereabouts));
    Outcome outcome;
    const int log = MemoryFile("quorla-sim check output"), trace = MemoryFile("quorla-sim check trace");
    int channel[2] = {-1, -1}, watchers[2] = {-1, -1};
    if (log < 0 || trace < 0 || pipe2(channel, O_CLOEXEC) != 0 || pipe2(watchers, O_CLOEXEC) != 0) {
        const int error = errno;
        for (int fd : {log, trace, channel[0], channel[1], watchers[0], watchers[1]})
            if (fd >= 0) close(fd);
        throw ValidatorLacked(std::string("validate could not run its checks: no pipe or file for a check's verdict (") + std::strerror(error) + ")");
    }
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
    fcntl(watchers[0], F_SETFL, O_NONBLOCK);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t validator = getpid();
    const std::vector<pid_t> ours = Children();  // the validator's own, before the check's chain
    // validator -> outer -> keeper -> watcher -> check; with namespaces the keeper is the
    // first process of the check's own, so that the check's end ends every process in it.
    const pid_t outer = fork();
    if (outer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != validator) _exit(1);
        close(channel[0]);
        close(watchers[0]);
        if (dup2(channel[1], kVerdictDescriptor) < 0 || dup2(watchers[1], kWatcherDescriptor) < 0) _exit(kChannelLost);
        gVerdicts = kVerdictDescriptor;
        gWatcherLines = kWatcherDescriptor;
        // The watchers hold none of the validator's descriptors, its report least of all:
        // a plug-in that finds its parent's descriptors finds nothing of the validator's.
        const int nothing = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(nothing, fd);
        for (int fd : OpenDescriptors())
            if (fd > 2 && fd != log && fd != trace && fd != kVerdictDescriptor && fd != kWatcherDescriptor) close(fd);
        auto startCheck = [&] {
            SetUpCheckProcess(log, trace, isolation.folder);
            gWatcherLines = -1;  // closed with every descriptor the check does not keep
            if (!isolation.trace) gTraceFd = -1;
            try {
                body();
            } catch (const std::bad_alloc&) {
                CheckLackedMemory();
            }
            EndCheck();
        };
        if (!EnterOwnNamespaces()) Keeper(startCheck);
        const pid_t keeper = fork();
        if (keeper == 0) {
            MountOwnProc();
            Keeper(startCheck);
        }
        if (keeper < 0) WatcherLacked("no process to keep the check");
        // The keeper hands on the watcher's code as it is: 128 and a signal stays that.
        const int kept = WaitForChild(keeper);
        _exit(WIFEXITED(kept) ? WEXITSTATUS(kept) : 128 + WTERMSIG(kept));
    }
    close(channel[1]);
    close(watchers[1]);
    Channels channels{channel[0], watchers[0], {}, {}};
    int status = 0;
    bool hung = false;
    if (outer < 0) {
        outcome.lacked.push_back(std::string("no process for the check (") + std::strerror(errno) + ")");
    } else {
        int unread = 0;
        hung = !WaitFor(outer, channels, status, std::chrono::steady_clock::now() + std::chrono::seconds(isolation.timeoutSeconds), unread);
        if (unread != 0) outcome.lacked.push_back(std::string("the check's verdict could not be read (") + std::strerror(unread) + ")");
        if (hung) {
            kill(outer, SIGKILL);
            waitpid(outer, &status, 0);
        }
        // Whatever a check left when its watchers were ended with it came here: end it too,
        // and none of the validator's own (the working folder's janitor).
        for (int round = 0; round < 100; ++round) {
            std::vector<pid_t> left = Children();
            std::erase_if(left, [&](pid_t child) { return std::find(ours.begin(), ours.end(), child) != ours.end(); });
            if (left.empty()) break;
            for (pid_t child : left) kill(child, SIGKILL);
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            usleep(1000);
        }
    }
    close(channel[0]);
    close(watchers[0]);

    const bool complete = ReadLines(channels.checkLines, channels.overflowed, outcome);
    ReadWatcherLines(channels.watcherLines, outcome);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (outer > 0 && !(complete && code == 0)) {
        char where[1024];
        Where(where, sizeof where);
        if (hung)
            outcome.failures.push_back("hung: no answer within " + std::to_string(isolation.timeoutSeconds) + " s, " + where);
        else if (code == kChannelLost)
            outcome.failures.push_back("the plug-in closed or replaced descriptor " + std::to_string(kVerdictDescriptor) +
                                       ", which carries the check's verdict, " + where);
        // kValidatorLacked only with the watcher's word for it: a plug-in may end with any code.
        else if (code == 3 || code == kWatcherKilled || (code == kValidatorLacked && !outcome.lacked.empty()))
            ;  // the crash handler or the keeper said what happened
        else if (code == 128 + SIGSYS)
            outcome.failures.push_back(std::string("called a system call no plug-in of this interface needs with every signal "
                                                   "blocked (as posix_spawn does): the editor's process ended (Bad system call), ") + where);
        else if (code > 128)
            outcome.failures.push_back(std::string("crashed (") + strsignal(code - 128) + "), " + where);
        else if (outcome.failures.empty() || code != 0)
            outcome.failures.push_back("ended without a verdict: exit status " + std::to_string(code) + ", " + where);
    }
    outcome.output = LastLines(log);
    if (isolation.trace) outcome.trace = WholeFile(trace);
    close(log);
    close(trace);
    outcome.verdict = !outcome.failures.empty() ? Verdict::kFail : !outcome.warnings.empty() ? Verdict::kWarn : Verdict::kPass;
    // The validator's own want is no verdict on the plug-in: the run ends, with no report.
    if (!outcome.lacked.empty()) throw ValidatorLacked("validate could not run its checks: " + outcome.lacked.front() + "; no report was written");
    return outcome;
}

}  // namespace sim::validate
