#include "sim/output/engraver.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "sim/common/child_process.h"
#include "sim/common/printable_text.h"
#include "sim/common/progress_bar.h"
#include "sim/common/signal_scope.h"
#include "sim/common/input_error.h"
#include "sim/common/user_files.h"
#include "sim/common/work_folder.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMostRead = uint64_t{1} << 40;  // what Verovio wrote, however large

// The script's exit statuses for its failures, and the Node.js it needs (its own check
// says the same; this one answers for a Node.js too old to run it).
constexpr int kExitRefused = 10, kExitOutOfMemory = 11, kExitTooOld = 13;  // Node.js's own failures are 1
constexpr int kLeastNode[] = {14, 18};

std::string Script() {
    if (const char* chosen = std::getenv("QUORLA_SIM_ENGRAVER"); chosen != nullptr && *chosen != '\0') return chosen;
    return QUORLA_SIM_ENGRAVER;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// The first few lines of what the engraver said, each cut short, joined into one line.
std::string FirstLines(const std::string& said) {
    constexpr size_t kLines = 3, kWidth = 200;
    std::string lines;
    size_t taken = 0;
    for (size_t at = 0; at < said.size() && taken < kLines;) {
        size_t end = said.find('\n', at);
        if (end == std::string::npos) end = said.size();
        std::string line = said.substr(at, std::min(end - at, kWidth));
        at = end + 1;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        lines += (taken++ == 0 ? "" : " / ") + PrintableText(line);
    }
    return lines;
}

// Why Node.js did not start, told truly: missing, or a limit this process reached.
std::string NodeNotStarted(int error) {
    const std::string why = std::string("Node.js (node) could not be started: ") + std::strerror(error);
    if (error == EAGAIN) return why + " (the limit on this user's processes, ulimit -u, is reached)";
    if (error == EMFILE || error == ENFILE) return why + " (the limit on open files, ulimit -n, is reached)";
    if (error == ENOMEM) return why + " (no memory for another process)";
    const std::string missing = EngraverMissing("--notation");
    return missing.empty() ? why : "Node.js (node) cannot be started: " + missing;
}

// Node.js's version where it is older than Verovio needs, else empty: a Node.js too old to
// read the script fails before the script can say so itself.
std::string NodeTooOld() {
    std::string printed;
    ChildOptions options;
    options.output = &printed;
    options.errorFile = "/dev/null";
    const ChildOutcome outcome = RunChild({"node", "--version"}, options);
    int major = 0, minor = 0;
    if (!outcome.started || std::sscanf(printed.c_str(), "v%d.%d", &major, &minor) != 2) return "";
    if (major > kLeastNode[0] || (major == kLeastNode[0] && minor >= kLeastNode[1])) return "";
    while (!printed.empty() && std::isspace(static_cast<unsigned char>(printed.back()))) printed.pop_back();
    return "Node.js " + PrintableText(printed) + " is too old for Verovio, which needs " + std::to_string(kLeastNode[0]) + "." +
           std::to_string(kLeastNode[1]) + " or later";
}

// A limit of this process (inherited by Node.js) that its failure shows it reached: open
// files below what the engraving needs, or the user's processes and threads. Empty where none.
std::string LimitsReached(const std::string& said) {
    constexpr rlim_t kNodeOpenFiles = 32;  // the engraving opens about 20 under Node.js 18
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < kNodeOpenFiles)
        return ": open files are limited to " + std::to_string(files.rlim_cur) + " (ulimit -n), fewer than the " +
               std::to_string(kNodeOpenFiles) + " Node.js needs to engrave; raise the limit";
    // Node.js's threads count against it too; root is not held to it.
    constexpr rlim_t kNodeThreads = 32;
    rlimit processes{};
    if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY && processes.rlim_cur < kNodeThreads)
        return ": this user's processes and threads are limited to " + std::to_string(processes.rlim_cur) + " (ulimit -u), fewer than the " +
               std::to_string(kNodeThreads) + " Node.js may need; raise the limit";
    if (said.find("Resource temporarily unavailable") != std::string::npos)
        return ": no more processes or threads for this user (ulimit -u); raise the limit";
    return "";
}

// What the script's end says, as one line and a few of its own: each way it can fail told apart.
void ThrowIfFailed(const ChildOutcome& outcome, const std::string& log) {
    if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) return;
    std::string said;
    try {
        said = ReadInput(log, kMostRead);
    } catch (const InputError&) {  // the log itself could not be made (a limit on open files): it said nothing
    }
    const bool outOfMemory = said.find("out of memory") != std::string::npos;  // V8's own heap, which aborts Node.js
    const std::string limits = LimitsReached(said);
    if (WIFSIGNALED(outcome.status) && !outOfMemory) {
        const int signal = WTERMSIG(outcome.status);
        // A signal to end it came from outside; any other is Node.js failing in itself.
        if (signal == SIGKILL || signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGQUIT)
            throw InputError(std::string("Verovio was ended by SIG") + SignalName(signal) +
                             " from outside quorla-sim (the system's out-of-memory killer ends programs with SIGKILL)" + limits);
        throw InputError(std::string("Verovio (Node.js) crashed with SIG") + SignalName(signal) + limits);
    }
    if (!limits.empty()) throw InputError("Verovio failed" + limits);
    const int code = WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
    if (outOfMemory || code == kExitOutOfMemory)
        throw InputError("Verovio ran out of memory engraving the score");
    if (code == kExitRefused) throw InputError("Verovio refused the score: " + (said.empty() ? "it said nothing" : FirstLines(said)));
    if (code == kExitTooOld) throw InputError(FirstLines(said));
    if (const std::string old = NodeTooOld(); !old.empty()) throw InputError(old);
    throw InputError("Verovio failed (exit status " + std::to_string(code) + ")" + (said.empty() ? "" : ": " + FirstLines(said)));
}

// Runs the script once on the job's documents in `folder`, its steps shown as they end;
// answers what it printed.
std::string RunEngraver(const WorkFolder& folder) {
    const std::string log = folder.path + "/verovio.log";
    std::string printed;
    StepLine step;
    step.Show("Verovio: starting", true);
    ChildOptions options;
    options.output = &printed;
    options.onOutput = [&, line = std::string()](std::string_view piece) mutable {
        for (const char c : piece) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "notation loaded") step.Show("Verovio: laying out the pages", true);
            else if (line.rfind("page ", 0) == 0) step.Show("Verovio: " + line + " drawn", true);
            else if (line == "playback loaded") step.Show("Verovio: rendering the MIDI", true);
            line.clear();
        }
    };
    options.errorFile = log;
    options.passOn = {SIGINT, SIGTERM, SIGHUP};
    const ChildOutcome outcome = RunChild({"node", Script(), folder.path}, options);
    if (!outcome.started) throw InputError(NodeNotStarted(outcome.error));
    if (outcome.passedOn != 0) throw Stopped{outcome.passedOn, kWhileEngraving};
    ThrowIfFailed(outcome, log);
    return printed;
}

}  // namespace

std::string EngraverMissing(const std::string& option) {
    const fs::path script = Script();
    const std::string install = "npm ci --prefix " + script.parent_path().string();
    if (!OnPath("node"))
        return option + " engraves with Verovio under Node.js, which is not installed: install Debian's nodejs and npm, then " + install;
    std::error_code ignored;
    if (!fs::exists(script, ignored)) return option + " needs " + script.string() + ", which is missing";
    if (!fs::exists(script.parent_path() / "node_modules" / "verovio" / "package.json", ignored))
        return option + " engraves with Verovio, which is not installed for quorla-sim: " + install + " (scripts/demo does it)";
    return "";
}

EngravingResult Engrave(const EngravingJob& job) {
    const WorkFolder folder(TemporaryFolder(), "Verovio's files");
    std::string printed;
    try {  // a stop while its documents are handed over is a stop while engraving too
        if (!job.notation.empty()) WriteOutput(folder.path + "/notation.musicxml", job.notation);
        if (!job.playback.empty()) WriteOutput(folder.path + "/playback.musicxml", job.playback);
        printed = RunEngraver(folder);
    } catch (Stopped& stopped) {
        stopped.when = kWhileEngraving;
        throw;
    }
    EngravingResult result;
    if (!job.notation.empty()) {
        const size_t said = printed.rfind("pages ");
        if (said == std::string::npos) throw InputError("Verovio ended without saying how many pages it drew");
        const std::string answer = printed.substr(said + 6, printed.find('\n', said) - said - 6);  // "pages N"'s N, as written
        char* end = nullptr;
        const long pages = std::strtol(answer.c_str(), &end, 10);
        // An answer no Verovio of ours gives (another version, a broken install) is said, not trusted.
        constexpr long kMostPages = 100000;
        if (end == answer.c_str() || pages < 1 || pages > kMostPages)
            throw InputError("Verovio answered that it drew " + PrintableText(answer.substr(0, 20)) +
                             " pages, which cannot be: its install may be broken (scripts/ensure-engraver installs it again)");
        for (long page = 1; page <= pages; ++page)
            result.pages.push_back(ReadInput(folder.path + "/page-" + std::to_string(page) + ".svg", kMostRead));
    }
    if (!job.playback.empty()) result.midi = ReadInput(folder.path + "/playback.mid", kMostRead);
    return result;
}

}  // namespace sim
