/*
 * Checks a plug-in at levels 1 to 4, running each check in a forked child that reports over a pipe
 * in tab-separated lines. The parent turns those lines into Check records and adds a failure for a
 * child that hangs, dies by a signal or ends with an unexpected status, naming it after the last
 * "@" step. Level 1 loads the plug-in and reads its menu; levels 2 and 3 run each menu command
 * under varied editor settings, scores and regions; level 4 draws editors and regions from the
 * seed in timed slices. Results go to stdout as text or JSON, and optionally to a JUnit file; a
 * plug-in that needs the 32-bit build is handed over whole.
 */
#include "sim/validate.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "editor/exported_services.h"
#if defined(__i386__)
#include "editor/pe/call_gate.h"
#endif
#include "editor/plugin.h"
#include "editor/record_layout.h"
#include "editor/standin_editor.h"
#include "sim/atomic_file.h"
#include "sim/bridge.h"
#include "sim/input_error.h"
#include "sim/xml_text.h"

namespace sim {
namespace {

using standin::Editor;
using standin::Selection;

using standin::kItemBytes;
using standin::kItemTextBytes;

// The services an editor exports, each missing in turn at level 3.
const char* const kServices[] = {
#define VALIDATE_SERVICE_NAME(Name, ...) "QL_" #Name,
    REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, VALIDATE_SERVICE_NAME)
#undef VALIDATE_SERVICE_NAME
};

// kSkip also carries the menu texts from a child, which Validate takes out of the checks rather
// than reporting them.
enum class Verdict { kPass, kFail, kSkip };

// One reported result: level picks the JUnit suite it lands in, and name is what the text, JSON
// and XML show it under.
struct Check {
    int level;
    std::string name;
    Verdict verdict;
    std::string detail;
};

// ---- The child's side: what it checks goes to the parent as lines on a pipe, one a check;
// "@" lines say what it is doing, so that a crash or a hang is named after it.

int gReportTo = -1;
// A fixed array rather than a string, so that OnFault can read the current step inside a signal
// handler without allocating; snprintf cuts a longer step to 511 characters.
char gDoing[512];

// Tabs and newlines become spaces first, since the parent splits lines at newlines and fields at
// the first two tabs; a tab in the name would shift the detail.
void Send(char kind, std::string name, std::string detail) {
    for (std::string* field : {&name, &detail})
        for (char& c : *field)
            if (c == '\t' || c == '\n') c = ' ';
    // For example, kind P, name "loads" and an empty detail give "P\tloads\t\n".
    const std::string line = std::string(1, kind) + "\t" + name + "\t" + detail + "\n";
    // write may take only part of the line, so the loop resumes at the offset; on an error or a
    // zero return it gives up without reporting.
    for (size_t sent = 0; sent < line.size();) {
        const ssize_t n = write(gReportTo, line.data() + sent, line.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// The step is kept here for the fault handler and sent to the parent, which names a later hang or
// crash after the last "@" line it read.
void Doing(const std::string& what) {
    std::snprintf(gDoing, sizeof gDoing, "%s", what.c_str());
    Send('@', what, "");
}
void Pass(const std::string& name, const std::string& detail = "") { Send('P', name, detail); }
void Fail(const std::string& name, const std::string& detail) { Send('F', name, detail); }

// A touch of a released frame faults at once; the editor knows whose frame it was. The
// lines are CellText's words, formatted here without allocating, in a signal handler.
void OnFault(int signal, siginfo_t* info, void*) {
    standin::Cell cell;
    const Editor* editor = standin::CurrentEditor();
    // ReleasedFrameAt fills cell when the faulting address lies in a frame the editor has already
    // released; the cell's fields are printed in the order 1, 0, 2 as measure, staff and layer.
    if (editor != nullptr && editor->ReleasedFrameAt(info->si_addr, cell)) {
        char line[700];
        const int n = std::snprintf(line, sizeof line, "F\t%s\tmeasure %d, staff %d, layer %d: frame touched after its release\n",
                                    gDoing, std::get<1>(cell), std::get<0>(cell), std::get<2>(cell));
        // The whole line goes out in one write, then the child exits 3, a status the parent does
        // not report again; if the write fails the exit is 4, which the parent reports as a
        // status.
        if (write(gReportTo, line, static_cast<size_t>(n)) < 0) _exit(4);
        _exit(3);
    }
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    // An address below 65536 is taken as a null pointer plus an offset.
    if (address < 65536) {
        char line[700];
        const int n = std::snprintf(line, sizeof line,
                                    "F\t%s\tcrashed at address 0x%lx, next to null: a record the editor did not deliver used\n",
                                    gDoing, static_cast<unsigned long>(address));
        if (write(gReportTo, line, static_cast<size_t>(n)) < 0) _exit(4);
        _exit(3);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// ---- The parent's side.

int gTimeoutSeconds = 10;

// Runs body in a forked child and turns its report lines and its end into checks, all at the given
// level; what names the step until the child sends an "@" line.
std::vector<Check> Isolated(int level, const std::string& what, const std::function<void()>& body) {
    const int timeoutSeconds = gTimeoutSeconds;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {{level, what, Verdict::kFail, "no pipe to a child process"}};
    // Flushing before fork leaves both processes with empty stdio buffers, so nothing buffered is
    // written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    // The child reports only through the pipe and ends with _exit(0), skipping the parent's exit
    // handlers and static destructors.
    if (child == 0) {
        close(pipeEnds[0]);
        gReportTo = pipeEnds[1];
        // SA_SIGINFO selects OnFault's three-argument form, which needs si_addr.
        struct sigaction action {};
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, nullptr);
        sigaction(SIGBUS, &action, nullptr);
        Doing(what);
        body();
        _exit(0);
    }
    // With the parent's write end closed, read returns 0 once every write end in the child is
    // closed, which ends the loop.
    close(pipeEnds[1]);
    std::string text;
    bool hung = false;
    // One deadline for the whole child, not per read, so a child that keeps reporting but never
    // ends is still cut off after timeoutSeconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{pipeEnds[0], POLLIN, 0};
        // poll returning 0 means the time ran out with nothing to read.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            hung = true;
            break;
        }
        char chunk[4096];
        const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    // A hung child is killed before waitpid, which would otherwise wait for it without end.
    if (hung) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);

    std::vector<Check> checks;
    // Tracks the last "@" step received, which names a hang, crash or bad status.
    std::string doing = what;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // A line without two tabs is dropped; the detail is everything after the second tab, and
        // any kind other than @, P, F or S is ignored.
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        if (line.empty() || tab1 == std::string::npos || tab2 == std::string::npos) continue;
        const std::string name = line.substr(tab1 + 1, tab2 - tab1 - 1), detail = line.substr(tab2 + 1);
        if (line[0] == '@') doing = name;
        if (line[0] == 'P') checks.push_back({level, name, Verdict::kPass, detail});
        if (line[0] == 'F') checks.push_back({level, name, Verdict::kFail, detail});
        if (line[0] == 'S') checks.push_back({level, name, Verdict::kSkip, detail});
    }
    // At most one of these is added, a hang taking precedence. Status 0 is a normal end and 3 is
    // OnFault's exit after its own F line, so neither adds a check; a child killed by SIGSEGV adds
    // "crashed (" plus the signal's description.
    if (hung) {
        checks.push_back({level, doing, Verdict::kFail, "hung: no answer within " + std::to_string(timeoutSeconds) + " s"});
    } else if (WIFSIGNALED(status)) {
        checks.push_back({level, doing, Verdict::kFail, std::string("crashed (") + strsignal(WTERMSIG(status)) + ")"});
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3) {
        checks.push_back({level, doing, Verdict::kFail, "the check's process ended with status " + std::to_string(WEXITSTATUS(status))});
    }
    return checks;
}

// A load that fails is reported as the "loads" check and ends the child at once with status 0, so
// no later step runs without a plug-in.
standin::Plugin LoadOrFail(const std::string& path) {
    std::string error;
    standin::Plugin plugin = standin::LoadPlugin(path, error);
    if (plugin.library == nullptr) {
        Fail("loads", error);
        _exit(0);
    }
    return plugin;
}

// menu must hold an entry at command: command 0 with menu text "Fill" gives "command 0 (Fill)".
std::string CommandName(int command, const std::vector<std::string>& menu) {
    return "command " + std::to_string(command) + " (" + menu[static_cast<size_t>(command)] + ")";
}

// Counts measure-by-staff cells, both ends included; a reversed range counts 0. Measures 1 to 4
// over staves 1 to 3 give 4 × 3 = 12.
int CellsOf(const Selection& s) {
    if (s.startMeasure > s.endMeasure || s.startStaff > s.endStaff) return 0;
    return (s.endMeasure - s.startMeasure + 1) * (s.endStaff - s.startStaff + 1);
}

// What the interface guarantees of any run, whatever the editor did: nothing misused, every
// frame released, the mass edit closed as often as it was opened (once at most), and after
// a cancel the answer 0.
std::vector<std::string> RunFaults(const Editor& editor, int16_t result) {
    // Starts from the misuses the editor itself recorded, then adds one fault per frame still on
    // loan.
    std::vector<std::string> faults = editor.faults;
    for (const std::string& cell : editor.OpenLoanCells()) faults.push_back(cell + ": frame never released");
    const standin::EditorCounts& c = editor.counts;
    if (c.massEditsOpened > 1) faults.push_back("the mass edit opened " + std::to_string(c.massEditsOpened) + " times");
    if (c.massEditsClosed < c.massEditsOpened) faults.push_back("the mass edit never closed");
    if (c.massEditsClosed > c.massEditsOpened) faults.push_back("the mass edit closed more often than it was opened");
    // A nonzero staff or measure at the cancel marks the run as cancelled; its answer must then be
    // 0.
    const bool cancelled = c.cancelledAtStaff != 0 || c.cancelledAtMeasure != 0;
    if (cancelled && result != 0) faults.push_back("answered " + std::to_string(result) + " after the user cancelled");
    return faults;
}

// Breaches of the calling convention that the gate saw on calls into a Windows DLL.
std::vector<std::string> TakeBreaches() {
#if defined(__i386__)
    // Swapping empties the gate's list, so each breach is reported once, under the check whose
    // calls caused it.
    std::vector<std::string> breaches;
    breaches.swap(standin::pe::GateBreaches());
    return breaches;
#else
    return {};
#endif
}

// Breaches gathered since the last report join the faults first; Pass is sent only when no fault
// is left. With 10 faults, four are named one by one, then "6 more, the first of them: " and the
// fifth.
void Report(const std::string& name, std::vector<std::string> faults, const std::string& passed = "") {
    for (std::string& breach : TakeBreaches()) faults.push_back("calling convention: " + breach);
    constexpr size_t kMostNamed = 4;  // a fault repeated in every frame is named a few times, then counted
    if (faults.empty()) Pass(name, passed);
    for (size_t k = 0; k < faults.size() && k < kMostNamed; ++k) Fail(name, faults[k]);
    if (faults.size() > kMostNamed)
        Fail(name, std::to_string(faults.size() - kMostNamed) + " more, the first of them: " + faults[kMostNamed]);
}

// A run with every service: the above, and progress for every cell, the edit opened once,
// the answer 1 when not cancelled.
std::vector<std::string> OrdinaryRunFaults(const Editor& editor, int16_t result, const Selection& selection) {
    // After a cancel the progress count and the answer 1 are not asked for, but a run that never
    // opened the mass edit is still a fault.
    std::vector<std::string> faults = RunFaults(editor, result);
    const standin::EditorCounts& c = editor.counts;
    const bool cancelled = c.cancelledAtStaff != 0 || c.cancelledAtMeasure != 0;
    if (c.massEditsOpened == 0) faults.push_back("no mass edit opened");
    // With no cancel, each selected cell needs exactly one progress call: 12 cells need 12 calls.
    if (!cancelled && c.progressCalls != CellsOf(selection))
        faults.push_back("progress reported for " + std::to_string(c.progressCalls) + " of " +
                         std::to_string(CellsOf(selection)) + " cells");
    if (!cancelled && result != 1) faults.push_back("answered " + std::to_string(result) + " to a command that ran to its end");
    return faults;
}

// Released frames made inaccessible, so that a touch after the release is named.
void Validating(Editor& editor) {
    // Each run in a check calls this before its own configure step, which may change other
    // settings.
    editor.settings.protectReleasedFrames = true;
    editor.settings.logCalls = false;
}

// ---- Level 1: loading.

void LoadingChecks(const std::string& path) {
    // A failed load ends the child here, so every later step in this function works on a loaded
    // plug-in.
    standin::Plugin plugin = LoadOrFail(path);
    Report("loads", {}, "the six entry points are present");
    Doing("QuorlaExtensionVersion, QuorlaExtensionInit and QuorlaExtensionGetMenuStatus");
    char answers[96];
    // Any answers pass; they are printed so they can be read.
    std::snprintf(answers, sizeof answers, "version 0x%08X, init %d, menu status %d", plugin.version(0), plugin.init(0, 0),
                  plugin.getMenuStatus(0));
    Report("version, init and menu status answer", {}, answers);

    // The record goes 32 bytes into a buffer filled with 0xA5, with 32 more after it; one changed
    // byte outside the record adds one fault per call.
    auto enumerate = [&](int16_t index, std::array<uint8_t, kItemBytes>& record, std::vector<std::string>& faults) {
        Doing("enumeration, item " + std::to_string(index));
        std::array<uint8_t, kItemBytes + 64> buffer;
        buffer.fill(0xA5);
        const int16_t filled = plugin.enumerate(0, index, buffer.data() + 32);
        for (size_t k = 0; k < buffer.size(); ++k)
            if ((k < 32 || k >= 32 + kItemBytes) && buffer[k] != 0xA5) {
                faults.push_back("item " + std::to_string(index) + ": a byte outside its 196-byte record changed");
                break;
            }
        std::memcpy(record.data(), buffer.data() + 32, kItemBytes);
        return filled;
    };
    std::vector<std::string> faults;
    std::vector<std::array<uint8_t, kItemBytes>> items;
    bool stopped = false;
    // Indices run from 0 to kMostMenuItems, and the first call that answers 0 ends the menu; if
    // none answers 0 the enumeration is a fault.
    for (int16_t index = 0; index <= standin::kMostMenuItems && !stopped; ++index) {
        std::array<uint8_t, kItemBytes> record;
        if (enumerate(index, record, faults) == 0) {
            stopped = true;
            break;
        }
        // Each of the first three text fields, kItemTextBytes apart, must hold a zero byte within
        // its field.
        for (int field = 0; field < 3; ++field)
            if (std::memchr(record.data() + field * kItemTextBytes, 0, kItemTextBytes) == nullptr)
                faults.push_back("item " + std::to_string(index) + ": the text at byte " + std::to_string(field * kItemTextBytes) +
                                 " is not terminated inside its 64-byte field");
        items.push_back(record);
    }
    if (!stopped) faults.push_back("enumeration does not stop by index 64");
    // Each item is asked again, last first, and must give the same bytes whatever call came before
    // it.
    for (size_t k = items.size(); k-- > 0;) {  // again, last first
        std::array<uint8_t, kItemBytes> again;
        enumerate(static_cast<int16_t>(k), again, faults);
        if (again != items[k]) faults.push_back("item " + std::to_string(k) + ": other bytes when asked again");
    }
    Report("enumeration", faults, std::to_string(items.size()) + " items");
    Doing("QuorlaExtensionTerminate");
    // terminate passes as long as it returns.
    plugin.terminate(0);
    Report("terminate", {});
    Doing("unload and load again");
    // After an unload and a fresh load, item 0 must match the first pass; with no items, only the
    // load itself is checked.
    standin::UnloadPlugin(plugin);
    plugin = LoadOrFail(path);
    std::vector<std::string> reloaded;
    std::array<uint8_t, kItemBytes> first;
    const int16_t filled = enumerate(0, first, reloaded);
    if (!items.empty() && (filled == 0 || first != items[0])) reloaded.push_back("item 0: other bytes after loading again");
    Report("unload and load again", reloaded);
    standin::UnloadPlugin(plugin);
}

// ---- Levels 2 and 3: one run of a command over the sample score, in the child.

struct Run {
    std::string name;
    int command;
    Selection selection;
    // Applied after Validating, to set up the editor one run is about; ordinary selects
    // OrdinaryRunFaults over RunFaults.
    std::function<void(Editor&)> configure;
    bool ordinary;  // every service, a normal score: the ordinary checks apply too
};

// Each run gets its own load and a fresh editor over score, in a child of its own.
void RunChecks(const std::string& path, const Run& run, standin::Score score) {
    standin::Plugin plugin = LoadOrFail(path);
    Editor editor(std::move(score));
    Validating(editor);
    run.configure(editor);
    Doing(run.name);
    const int16_t result = standin::RunCommand(plugin.invoke, editor, static_cast<int16_t>(run.command), run.selection);
    Report(run.name, run.ordinary ? OrdinaryRunFaults(editor, result, run.selection) : RunFaults(editor, result));
    standin::UnloadPlugin(plugin);
}

// Both editors start from fresh sample scores and run the same command on one load; the answers
// and each frame's header and entries must match. The loop stops at the first fault, so only the
// first differing frame is named, and none when the frame counts differ.
void SameTwice(const std::string& path, int command, const std::string& name) {
    standin::Plugin plugin = LoadOrFail(path);
    Editor first(standin::SampleScore()), second(standin::SampleScore());
    Validating(first);
    Validating(second);
    Doing(name);
    const Selection whole = standin::WholeScore(first.score);
    const int16_t a = standin::RunCommand(plugin.invoke, first, static_cast<int16_t>(command), whole);
    const int16_t b = standin::RunCommand(plugin.invoke, second, static_cast<int16_t>(command), whole);
    std::vector<std::string> faults;
    if (a != b) faults.push_back("answered " + std::to_string(a) + ", then " + std::to_string(b));
    if (first.score.frames.size() != second.score.frames.size()) faults.push_back("a different score the second time");
    for (size_t f = 0; f < first.score.frames.size() && faults.empty(); ++f)
        if (first.score.frames[f].header != second.score.frames[f].header ||
            first.score.frames[f].entries != second.score.frames[f].entries)
            faults.push_back("a different score the second time, from frame " + std::to_string(f) + " on");
    Report(name, faults);
    standin::UnloadPlugin(plugin);
}

// For cell n from 1 up to the whole score's count, a fresh editor cancels at the nth progress
// call; the run must pass OrdinaryRunFaults and stop at exactly n progress calls. The loop ends at
// the first cell with a fault.
void CancelAtEveryCell(const std::string& path, int command, const std::string& name) {
    standin::Plugin plugin = LoadOrFail(path);
    const Selection whole = standin::WholeScore(standin::SampleScore());
    std::vector<std::string> faults;
    for (int cell = 1; cell <= CellsOf(whole) && faults.empty(); ++cell) {
        Editor editor(standin::SampleScore());
        Validating(editor);
        editor.settings.cancelAtProgressCall = cell;
        Doing(name + ", at cell " + std::to_string(cell));
        const int16_t result = standin::RunCommand(plugin.invoke, editor, static_cast<int16_t>(command), whole);
        for (const std::string& fault : OrdinaryRunFaults(editor, result, whole))
            faults.push_back("at cell " + std::to_string(cell) + ": " + fault);
        if (editor.counts.progressCalls != cell)
            faults.push_back("at cell " + std::to_string(cell) + ": progress reported " +
                             std::to_string(editor.counts.progressCalls) + " times");
    }
    Report(name, faults);
    standin::UnloadPlugin(plugin);
}

// A score no editor should make, but a plug-in must survive: note counts beyond the 12
// slots and negative, an entry count below zero.
standin::Score OutOfRangeScore() {
    // Entries with notes get note counts 13, -1, 32767 and -32768 in turn across the score;
    // entries without notes keep theirs. The frame score.At(1, 2, 0) picks gets an entry count of
    // -1.
    standin::Score score = standin::SampleScore();
    int k = 0;
    for (standin::Frame& frame : score.frames)
        for (standin::EntryBytes& entry : frame.entries) {
            const int16_t counts[] = {13, -1, 32767, -32768};
            if (standin::EntryNoteCount(entry) > 0) standin::SetEntryNoteCount(entry, counts[k++ % 4]);
        }
    standin::SetFrameEntryCount(score.At(1, 2, 0), -1);
    return score;
}

// Level 2 gives three ordinary runs: every layer shown, two layers hidden, and a cancel at the
// third cell. Any other level gives one run per service with that service missing, every frame
// refused, and four regions an editor would not send, none of them ordinary.
std::vector<Run> Runs(int level, int command, const std::vector<std::string>& menu) {
    const std::string name = CommandName(command, menu);
    const Selection whole = standin::WholeScore(standin::SampleScore());
    auto none = [](Editor&) {};
    std::vector<Run> runs;
    if (level == 2) {
        runs.push_back({name + ", every layer shown", command, whole, none, true});
        runs.push_back({name + ", layers 1 and 3 hidden", command, whole,
                        [](Editor& e) { e.settings.hiddenLayers = {false, true, false, true}; }, true});
        runs.push_back({name + ", cancelled at the third cell", command, whole,
                        [](Editor& e) { e.settings.cancelAtProgressCall = 3; }, true});
        return runs;
    }
    for (const char* service : kServices)
        runs.push_back({name + ", an editor without " + service, command, whole,
                        [service](Editor& e) { e.settings.missingServices = {service}; }, false});
    runs.push_back({name + ", every frame refused", command, whole,
                    [](Editor& e) {
                        // Refuses every staff, measure and layer of the score, so the plug-in gets
                        // no frame at all.
                        for (int s = 1; s <= e.score.staves; ++s)
                            for (int m = 1; m <= e.score.measures; ++m)
                                for (int l = 0; l < standin::kLayers; ++l) e.settings.refusedFrames.insert({s, m, l});
                    },
                    false});
    // Swapped ends make CellsOf count 0; the last two regions reach the top of the int16_t range,
    // measures 32765 to 32767 and staves 32766 to 32767.
    Selection reversedMeasures = whole, reversedStaves = whole, lastMeasure = whole, lastStaff = whole;
    std::swap(reversedMeasures.startMeasure, reversedMeasures.endMeasure);
    std::swap(reversedStaves.startStaff, reversedStaves.endStaff);
    lastMeasure.startMeasure = 32765;
    lastMeasure.endMeasure = 32767;
    lastStaff.startStaff = 32766;
    lastStaff.endStaff = 32767;
    runs.push_back({name + ", measures reversed", command, reversedMeasures, none, false});
    runs.push_back({name + ", staves reversed", command, reversedStaves, none, false});
    runs.push_back({name + ", a region ending at measure 32767", command, lastMeasure, none, false});
    runs.push_back({name + ", a region ending at staff 32767", command, lastStaff, none, false});
    return runs;
}

// ---- Level 4: editors and regions drawn from the seed.

// Runs from `first` on until `until`; passes with the number of the last run done.
void Fuzz(const std::string& path, uint64_t seed, int first, std::chrono::steady_clock::time_point until, int commands) {
    // Each run seeds its own generator from the seed and its run number, so any run can be
    // repeated alone by starting at it. The run `first` is always done; the loop stops at the
    // first fault or once `until` has passed. After a fault no Pass is sent, so no run number is
    // passed on.
    standin::Plugin plugin = LoadOrFail(path);
    std::vector<std::string> faults;
    int run = first;
    for (; faults.empty() && (run == first || std::chrono::steady_clock::now() < until); ++run) {
        std::mt19937_64 draw(seed + static_cast<uint64_t>(run) * 0x9E3779B97F4A7C15ull);
        // Gives a number from 0 to bound - 1.
        auto below = [&](int bound) { return static_cast<int>(draw() % static_cast<uint64_t>(bound)); };
        standin::Score score = standin::MakeScore(1 + below(3), 1 + below(4));
        uint32_t filler = 0;
        for (standin::Frame& frame : score.frames) {
            std::vector<standin::EntryBytes> entries;
            // Each frame gets 0 to 4 entries, a first argument from -64 to 4031 and 0 to 12 zero
            // words; filler counts up across the whole score.
            for (int e = below(5); e > 0; --e)
                entries.push_back(standin::MakeEntry(below(4096) - 64, static_cast<uint16_t>(draw()),
                                                     std::vector<uint32_t>(static_cast<size_t>(below(13)), 0), ++filler));
            for (standin::EntryBytes& entry : entries)
                if (below(6) == 0) standin::SetEntryNoteCount(entry, static_cast<int16_t>(draw()));
            standin::SetEntries(frame, std::move(entries));
            if (below(16) == 0) standin::SetFrameEntryCount(frame, static_cast<int16_t>(-1 - below(100)));
        }
        Editor editor(std::move(score));
        Validating(editor);
        // Each layer is hidden with a chance of one in four; one editor in four refuses one frame,
        // and one in eight lacks one service.
        for (bool& hidden : editor.settings.hiddenLayers) hidden = below(4) == 0;
        if (below(4) == 0) editor.settings.refusedFrames.insert({1 + below(3), 1 + below(4), below(4)});
        if (below(8) == 0) editor.settings.missingServices.insert(kServices[below(std::size(kServices))]);
        // One run in three cancels at a progress call from 1 to 12; the others do not cancel
        // unless the region is large.
        editor.settings.cancelAtProgressCall = below(3) == 0 ? 1 + below(12) : 0;
        Selection s;
        // One end in ten is 32767, which the cap on cancelling below keeps short.
        auto bound = [&](int16_t ordinary) { return below(10) == 0 ? static_cast<int16_t>(32767) : ordinary; };
        s.startStaff = static_cast<int16_t>(1 + below(3));
        s.endStaff = bound(static_cast<int16_t>(1 + below(3)));
        s.startMeasure = static_cast<int16_t>(1 + below(4));
        s.endMeasure = bound(static_cast<int16_t>(1 + below(4)));
        // Half the positions are the widest an int32_t allows, the others fall from 0 to 4095.
        s.startPosition = below(2) == 0 ? INT32_MIN : below(4096);
        s.endPosition = below(2) == 0 ? INT32_MAX : below(4096);
        const int command = below(commands);
        Doing("fuzzing, run " + std::to_string(run));
        // A region ending at 32767 asks for progress some 32,000 times per staff: the editor
        // cancels after 300 cells so that a run ends quickly either way.
        if (editor.settings.cancelAtProgressCall == 0 && CellsOf(s) > 300) editor.settings.cancelAtProgressCall = 300;
        const int16_t result = standin::RunCommand(plugin.invoke, editor, static_cast<int16_t>(command), s);
        // Only RunFaults applies, since a drawn editor may lack a service, refuse frames or get an
        // odd region.
        for (const std::string& fault : RunFaults(editor, result))
            faults.push_back("run " + std::to_string(run) + " (command " + std::to_string(command) + "): " + fault);
    }
    Report("fuzzing", faults, std::to_string(run - 1));
    standin::UnloadPlugin(plugin);
}

// ---- Output.

std::string LevelText(const Check& c) { return "level " + std::to_string(c.level) + ": " + c.name; }

// One testsuite per level that has checks, each with the seed as a property; names and details are
// escaped for XML, and a level with no checks is left out.
std::string JunitText(const std::vector<Check>& checks, uint64_t seed) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"quorla-sim validate\">\n";
    for (int level = 1; level <= 4; ++level) {
        std::string cases;
        int count = 0, failures = 0, skipped = 0;
        for (const Check& c : checks) {
            if (c.level != level) continue;
            ++count;
            cases += "    <testcase classname=\"level" + std::to_string(level) + "\" name=\"" + XmlEscaped(c.name) + "\"";
            if (c.verdict == Verdict::kPass) {
                cases += "/>\n";
            } else if (c.verdict == Verdict::kSkip) {
                ++skipped;
                cases += "><skipped message=\"" + XmlEscaped(c.detail) + "\"/></testcase>\n";
            } else {
                ++failures;
                cases += "><failure message=\"" + XmlEscaped(c.detail) + "\"/></testcase>\n";
            }
        }
        if (count == 0) continue;
        xml += "  <testsuite name=\"level " + std::to_string(level) + "\" tests=\"" + std::to_string(count) + "\" failures=\"" +
               std::to_string(failures) + "\" skipped=\"" + std::to_string(skipped) + "\">\n    <properties><property name=\"seed\" value=\"" +
               std::to_string(seed) + "\"/></properties>\n" + cases + "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

// Rebuilds the command line for the 32-bit build, passing the chosen seed so that both processes
// report the same one.
std::vector<std::string> ValidateArguments(const ValidateOptions& o, uint64_t seed) {
    std::vector<std::string> args = {"validate", o.plugin, "--level", std::to_string(o.level), "--seed", std::to_string(seed),
                                     "--seconds", std::to_string(o.seconds), "--timeout", std::to_string(o.timeout)};
    if (o.json) args.push_back("--json");
    if (!o.junit.empty()) args.insert(args.end(), {"--junit", o.junit});
    return args;
}

}  // namespace

int Validate(const ValidateOptions& options) {
    // Without a given seed, one is drawn from random_device; it is printed so that the run can be
    // repeated.
    const uint64_t seed = options.seedGiven ? options.seed : std::random_device{}() * 65536ull + std::random_device{}();
    try {
        // A plug-in for the 32-bit build is handed over completely and its exit status returned;
        // an InputError from the handover ends with status 2.
        if (NeedsThe32BitBuild(options.plugin)) return RunThe32BitBuild(ValidateArguments(options, seed));
    } catch (const InputError& error) {
        std::fprintf(stderr, "quorla-sim: %s\n", error.what());
        return 2;
    }
    // Set before the first fork, so every child's Isolated uses it.
    gTimeoutSeconds = options.timeout;
    if (options.level < 1 || options.level > 4) {
        std::fprintf(stderr, "quorla-sim: --level %d: levels run from 1 to 4\n", options.level);
        return 2;
    }
    if (!options.json) std::printf("seed %llu (--seed %llu repeats this run)\n", static_cast<unsigned long long>(seed),
                                   static_cast<unsigned long long>(seed));
    std::vector<Check> checks;
    auto add = [&](std::vector<Check> found) {
        for (const Check& c : found) {
            if (!options.json)
                std::printf("%s %s%s%s\n", c.verdict == Verdict::kPass ? "PASS" : c.verdict == Verdict::kFail ? "FAIL" : "SKIP",
                            LevelText(c).c_str(), c.detail.empty() ? "" : ": ", c.detail.c_str());
            checks.push_back(c);
        }
        std::fflush(stdout);
    };

    // A failed "loads" means the file is no plug-in of this editor: status 2, with no checks
    // printed.
    const std::vector<Check> loading = Isolated(1, "loading", [&] { LoadingChecks(options.plugin); });
    for (const Check& c : loading)
        if (c.name == "loads" && c.verdict == Verdict::kFail) {
            std::fprintf(stderr, "quorla-sim: %s: not a plug-in of this editor (%s)\n", options.plugin.c_str(), c.detail.c_str());
            return 2;
        }
    add(loading);
    // The commands of levels 2 to 4: the menu as a child finds it ("S" lines, not checks).
    std::vector<std::string> menu;
    // The menu is read in a child of its own, each item sent as an "S" line with its text as
    // detail; those become menu entries in order, and any other check, such as a failed load or a
    // crash, is reported at level 1.
    for (const Check& c : Isolated(1, "menu", [&] {
             standin::Plugin plugin = LoadOrFail(options.plugin);
             for (const standin::MenuItem& item : standin::EnumerateMenu(plugin)) Send('S', "menu", item.menuText);
             standin::UnloadPlugin(plugin);
         }))
        if (c.verdict == Verdict::kSkip) menu.push_back(c.detail);
        else add({c});
    const int commands = static_cast<int>(menu.size());

    // Levels 2 and 3 run only up to options.level, each command in turn: the runs Runs gives, then
    // one more check at level 2 and two more at level 3, each in its own child.
    for (int level = 2; level <= std::min(options.level, 3); ++level)
        for (int command = 0; command < commands; ++command) {
            for (const Run& run : Runs(level, command, menu))
                add(Isolated(level, run.name, [&] { RunChecks(options.plugin, run, standin::SampleScore()); }));
            const std::string name = CommandName(command, menu);
            if (level == 2) add(Isolated(2, name + ", the same score twice", [&] { SameTwice(options.plugin, command, name + ", the same score twice"); }));
            if (level == 3) {
                add(Isolated(3, name + ", entry and note counts out of range", [&] {
                    RunChecks(options.plugin, {name + ", entry and note counts out of range", command,
                                               standin::WholeScore(standin::SampleScore()), [](Editor&) {}, false},
                              OutOfRangeScore());
                }));
                add(Isolated(3, name + ", a cancel at every cell", [&] { CancelAtEveryCell(options.plugin, command, name + ", a cancel at every cell"); }));
            }
        }

    // Each child fuzzes for at most two seconds and passes with its last run number; the next
    // slice resumes one run later. The slices' passes stay unprinted, and a failing slice is added
    // and ends the loop.
    if (options.level >= 4 && commands > 0) {
        // Slices of at most two seconds, each in a child of its own; one line for them all
        // unless a run fails, which is named with its number (the seed repeats it).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
        int next = 0;
        bool failed = false;
        do {
            const auto until = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(2));
            for (const Check& c : Isolated(4, "fuzzing, run " + std::to_string(next), [&] {
                     Fuzz(options.plugin, seed, next, until, commands);
                 })) {
                if (c.verdict == Verdict::kPass) {
                    // Report's detail for the pass is the last run done, as Fuzz passed it.
                    next = std::stoi(c.detail) + 1;
                } else {
                    failed = true;
                    add({c});
                }
            }
        } while (!failed && std::chrono::steady_clock::now() < end);
        // Runs are numbered from 0, so after runs 0 to next - 1 next is the count done.
        if (!failed) add({{4, "fuzzing", Verdict::kPass, std::to_string(next) + " editors and regions drawn from the seed"}});
    }

    // Skipped checks count in neither total.
    int passed = 0, failed = 0;
    for (const Check& c : checks) {
        if (c.verdict == Verdict::kPass) ++passed;
        if (c.verdict == Verdict::kFail) ++failed;
    }
    // With --json, this object is the only thing printed to stdout, the seed line included.
    if (options.json) {
        nlohmann::json out = {{"plugin", options.plugin}, {"seed", seed}, {"level", options.level}, {"passed", passed}, {"failed", failed}};
        out["checks"] = nlohmann::json::array();
        for (const Check& c : checks)
            out["checks"].push_back({{"level", c.level},
                                     {"name", c.name},
                                     {"result", c.verdict == Verdict::kPass ? "pass" : c.verdict == Verdict::kFail ? "fail" : "skip"},
                                     {"detail", c.detail}});
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::printf("%d passed, %d failed\n", passed, failed);
    }
    // A JUnit file that cannot be written ends with status 2, even when every check passed.
    if (!options.junit.empty()) {
        try {
            WriteFileAtomically(options.junit, JunitText(checks, seed));
        } catch (const InputError& error) {
            std::fprintf(stderr, "quorla-sim: %s\n", error.what());
            return 2;
        }
    }
    // 1 when any check failed, 0 otherwise.
    return failed == 0 ? 0 : 1;
}

}  // namespace sim
