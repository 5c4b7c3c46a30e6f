#include "sim/validate/checks.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "editor/exported_services.h"
#if defined(__i386__)
#include "editor/pe/call_gate.h"
#endif
#include "editor/plugin.h"
#include "editor/record_layout.h"
#include "editor/standin_editor.h"
#include "sim/validate/answer_spaces.h"
#include "sim/validate/isolation.h"
#include "sim/validate/rules.h"
#include "sim/validate/sandbox.h"

namespace sim::validate {
namespace {

using standin::Editor;
using standin::kItemBytes;
using standin::kItemTextBytes;
using standin::Selection;

constexpr uint32_t kExtensionVersion = regionflags::extension::kExtensionVersion;

// The stand-in's sample score with all four layers filled: layer 2 holds rests alone (a
// frame that Playback must leave unstored and Spacing must store), layer 3 a chord and a
// rest, so that a walk that gives up on the layers after a hidden one shows.
standin::Score CheckScore() {
    using namespace standin;
    Score score = SampleScore();
    uint32_t seed = 900;
    for (int measure = 1; measure <= score.measures; ++measure)
        for (int staff = 1; staff <= score.staves; ++staff) {
            SetEntries(score.At(staff, measure, 2), {MakeEntry(0, 0x0101, {}, seed++), MakeEntry(640, kEntryNoSpacingBit, {}, seed++)});
            SetEntries(score.At(staff, measure, 3),
                       {MakeEntry(128, 0x0004, {kNoteNoPlaybackBit, kNoteNoSpacingBit, 0x00000100}, seed++), MakeEntry(896, 0, {}, seed++)});
        }
    return score;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Breaches of the calling convention that the gate saw on calls into a Windows DLL.
void ReportBreaches() {
#if defined(__i386__)
    std::vector<std::string> breaches;
    breaches.swap(standin::pe::GateBreaches());
    for (const std::string& breach : breaches) Failure("calling convention: " + breach);
#endif
}

// A fault repeated in every frame is named a few times, then counted.
void Report(const std::vector<std::string>& faults, void (*as)(const std::string&)) {
    constexpr size_t kMostNamed = 4;
    for (size_t k = 0; k < faults.size() && k < kMostNamed; ++k) as(faults[k]);
    if (faults.size() > kMostNamed)
        as(std::to_string(faults.size() - kMostNamed) + " more, the first of them: " + faults[kMostNamed]);
}

// The plug-in's load and unload notifications are watched as its entry points are: what it
// does to the process there (a descriptor opened, a handler installed, a thread started)
// is as much a fault as in a command. Once loaded, the process that calls it has its system
// calls filtered; a fork server, which only copies itself for the calls, is not.
enum class Caller { kThisProcess, kCopies };

std::optional<standin::Plugin> Load(const std::string& path, Caller caller = Caller::kThisProcess) {
    Doing("loading the plug-in");
    Watch(nullptr);  // an editor of an earlier run is gone: a crash here names none
    std::string error;
    standin::Plugin plugin = Entering("the plug-in's load", [&] { return standin::LoadPlugin(path, error); });
    if (plugin.library == nullptr) {
        Failure("does not load: " + error);
        HandBack(kRefusedByTheLoader, 1);
        return std::nullopt;
    }
    if (caller == Caller::kThisProcess) FilterSystemCalls();
    return plugin;
}

void Unload(standin::Plugin& plugin) {
    Doing("unloading the plug-in");
    Watch(nullptr);
    Entering("the plug-in's unload", [&] { standin::UnloadPlugin(plugin); });
}

// An editor as the validator lends records: in pages of their own, every call logged, a
// mass-edit handle that uses all 32 bits and a startRef that is not 0, both drawn. A crash is
// looked up in it for as long as the answer lives, and in no editor once it is gone.
struct WatchedEditor {
    explicit WatchedEditor(const Editor& editor) { Watch(&editor); }
    ~WatchedEditor() { Watch(nullptr); }
    WatchedEditor(const WatchedEditor&) = delete;
    WatchedEditor& operator=(const WatchedEditor&) = delete;
};

[[nodiscard]] WatchedEditor Validating(Editor& editor, uint64_t draw) {
    editor.settings.guardPages = true;
    editor.settings.logCalls = true;
    editor.settings.firstHandle = static_cast<uint32_t>(draw >> 32) | 0x80008000u;
    return WatchedEditor(editor);
}

Selection WholeRegion(const standin::Score& score, uint64_t draw) {
    Selection s = standin::WholeScore(score);
    s.startRef = static_cast<uint16_t>(1 + draw % 65535);
    return s;
}

// The unused arguments drawn with the editor's handle, so that an answer that depends on
// them shows as a difference between runs; or as the editor's answers give them.
int16_t Invoke(const standin::Plugin& plugin, Editor& editor, int command, const Selection& selection,
               const EditorAnswers* answers = nullptr) {
    const uint32_t unused = editor.settings.firstHandle * 2654435761u;
    const uint32_t first = answers != nullptr ? answers->invokeFirst : unused, last = answers != nullptr ? answers->invokeLast : ~unused;
    return Entering("QuorlaExtensionInvoke", [&] {
        return standin::RunCommand(plugin.invoke, editor, static_cast<int16_t>(command), selection, first, last);
    });
}

// The flag command the check's item is by its menu text, or -1.
int FlagCommandOfItem(const CheckContext& c, int command = -2) {
    return FlagCommandOf(c.menu[static_cast<size_t>(command == -2 ? c.command : command)]);
}

std::string CommandName(const CheckContext& c) {
    return "command " + std::to_string(c.command) + " (" + c.menu[static_cast<size_t>(c.command)] + ")";
}

uint64_t Digest(const standin::Score& score, int16_t result) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const uint8_t* bytes, size_t n) {
        for (size_t k = 0; k < n; ++k) hash = (hash ^ bytes[k]) * 1099511628211ull;
    };
    for (const standin::Frame& frame : score.frames) {
        mix(frame.header.data(), frame.header.size());
        for (const standin::EntryBytes& entry : frame.entries) mix(entry.data(), entry.size());
    }
    const auto answer = static_cast<uint16_t>(result);
    mix(reinterpret_cast<const uint8_t*>(&answer), sizeof answer);
    return hash;
}

// Values for the arguments the interface leaves unused: both ends, the middle, and the
// rest drawn over the whole word.
std::vector<uint32_t> Arguments(uint64_t seed) {
    std::vector<uint32_t> values = SpaceEnds(Space::kAny32);
    std::mt19937_64 draw(seed);
    while (values.size() < 64) values.push_back(static_cast<uint32_t>(draw()));
    return values;
}

// ---- Level 1: loading.

void Loads(const CheckContext& c) {
    if (std::optional<standin::Plugin> plugin = Load(c.plugin)) {
        Note("the six entry points are present");
        Note(Confinement());
        Note(SystemCallsFiltered() ? "system calls no plug-in of this interface needs refused"
                                   : "system calls not filtered: the system does not allow it here");
        Unload(*plugin);
    }
}

void VersionAnswer(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    for (uint32_t argument : Arguments(c.seed)) {
        const uint32_t version = Entering("QuorlaExtensionVersion", [&] { return plugin->version(argument); });
        if (version != kExtensionVersion) {
            Failure("QuorlaExtensionVersion(" + Hex(argument) + ") answered " + Hex(version) + ", not the interface's " +
                    Hex(kExtensionVersion));
            break;
        }
    }
    Note(Hex(kExtensionVersion));
    ReportBreaches();
}

// The same answers whatever the arguments the interface leaves unused.
void InitAndMenuStatus(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    const int init = Entering("QuorlaExtensionInit", [&] { return plugin->init(0, 0); });
    const int status = Entering("QuorlaExtensionGetMenuStatus", [&] { return plugin->getMenuStatus(0); });
    if (init != 1) Warning("QuorlaExtensionInit answered " + std::to_string(init) + ", not 1");
    if (status != 1) Warning("QuorlaExtensionGetMenuStatus answered " + std::to_string(status) + ", not 1");
    const std::vector<uint32_t> arguments = Arguments(c.seed);
    for (size_t k = 0; k < arguments.size(); ++k) {
        const uint32_t a = arguments[k], b = arguments[arguments.size() - 1 - k];
        const int again = Entering("QuorlaExtensionInit", [&] { return plugin->init(a, b); });
        if (again != init) {
            Failure("QuorlaExtensionInit(" + Hex(a) + ", " + Hex(b) + ") answered " + std::to_string(again) + " where it first answered " +
                    std::to_string(init));
            break;
        }
        const int statusAgain = Entering("QuorlaExtensionGetMenuStatus", [&] { return plugin->getMenuStatus(a); });
        if (statusAgain != status) {
            Failure("QuorlaExtensionGetMenuStatus(" + Hex(a) + ") answered " + std::to_string(statusAgain) + " where it first answered " +
                    std::to_string(status));
            break;
        }
    }
    Note("init " + std::to_string(init) + ", menu status " + std::to_string(status));
    ReportBreaches();
}

using ItemRecord = std::array<uint8_t, kItemBytes>;

// One enumeration into a record with 32 marked bytes either side; `record` gets what the
// plug-in left in it, `touched` whether a byte outside it changed.
int16_t EnumerateInto(const standin::Plugin& plugin, int16_t index, ItemRecord& record, bool& touchedOutside) {
    std::array<uint8_t, kItemBytes + 64> buffer;
    buffer.fill(0xA5);
    std::memcpy(buffer.data() + 32, record.data(), kItemBytes);
    const int16_t filled = Entering("QuorlaExtensionEnumerate", [&] { return plugin.enumerate(0, index, buffer.data() + 32); });
    touchedOutside = false;
    for (size_t k = 0; k < buffer.size(); ++k)
        if ((k < 32 || k >= 32 + kItemBytes) && buffer[k] != 0xA5) touchedOutside = true;
    std::memcpy(record.data(), buffer.data() + 32, kItemBytes);
    return filled;
}

// Enumerates from 0 until the plug-in answers 0; the items, and the index that answered 0.
std::vector<ItemRecord> EnumerateAll(const standin::Plugin& plugin, std::vector<std::string>& faults, int& stoppedAt) {
    std::vector<ItemRecord> items;
    stoppedAt = -1;
    for (int16_t index = 0; index <= standin::kMostMenuItems; ++index) {
        Doing("enumeration, item " + std::to_string(index));
        ItemRecord record;
        record.fill(0x5A);
        bool outside = false;
        const int16_t filled = EnumerateInto(plugin, index, record, outside);
        const std::string item = "item " + std::to_string(index) + ": ";
        if (outside) faults.push_back(item + "a byte outside its 196-byte record changed");
        if (filled != 0 && filled != 1)
            faults.push_back(item + "answered " + std::to_string(filled) + ", neither 1 (filled) nor 0 (no such item)");
        if (filled == 0) {
            stoppedAt = index;
            ItemRecord untouched;
            untouched.fill(0x5A);
            if (record != untouched) faults.push_back(item + "answered 0 but changed the record");
            break;
        }
        for (int field = 0; field < 3; ++field)
            if (std::memchr(record.data() + field * kItemTextBytes, 0, kItemTextBytes) == nullptr)
                faults.push_back(item + "the text at byte " + std::to_string(field * kItemTextBytes) +
                                 " is not terminated inside its 64-byte field");
        if (record[0] == 0) faults.push_back(item + "answered 1 with an empty menu text");
        if (std::memcmp(record.data(), record.data() + 2 * kItemTextBytes, kItemTextBytes) != 0)
            faults.push_back(item + "the menu text again at byte 128 is not the menu text at byte 0");
        const uint32_t first = standin::ReadLE(record.data() + standin::kItemFirstWord, 2),
                       second = standin::ReadLE(record.data() + standin::kItemSecondWord, 2);
        if (first != 1 || second != 0)
            faults.push_back(item + "the words at bytes 192 and 194 are " + std::to_string(first) + " and " + std::to_string(second) +
                             ", not 1 and 0");
        items.push_back(record);
    }
    if (stoppedAt < 0) faults.push_back("enumeration does not stop by index 64");
    return items;
}

void Enumeration(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    std::vector<std::string> faults;
    int stoppedAt = 0;
    const std::vector<ItemRecord> items = EnumerateAll(*plugin, faults, stoppedAt);
    for (size_t k = items.size(); k-- > 0;) {  // again, last first, into a record of other bytes
        Doing("enumeration again, item " + std::to_string(k));
        ItemRecord again;
        again.fill(0xC3);
        bool outside = false;
        EnumerateInto(*plugin, static_cast<int16_t>(k), again, outside);
        if (again != items[k]) faults.push_back("item " + std::to_string(k) + ": other bytes when asked again");
    }
    // Every index there is, each with another value in the unused argument: the items
    // where they were, and 0 with the record left as it was everywhere else.
    if (stoppedAt >= 0) {
        Doing("enumeration of every index from -32768 to 32767");
        const std::vector<uint32_t> unused = Arguments(c.seed);
        Entering("QuorlaExtensionEnumerate", [&] {
            std::array<uint8_t, kItemBytes + 64> buffer;
            for (int32_t index = -32768; index <= 32767 && faults.size() < 8; ++index) {
                buffer.fill(0x3C);
                const auto at = static_cast<int16_t>(index);
                const int16_t filled = plugin->enumerate(unused[static_cast<size_t>(index) % unused.size()], at, buffer.data() + 32);
                const bool item = index >= 0 && index < static_cast<int32_t>(items.size());
                bool changed = false, outside = false;
                for (size_t k = 0; k < buffer.size(); ++k) {
                    const bool inRecord = k >= 32 && k < 32 + kItemBytes;
                    const uint8_t expected = item && inRecord ? items[static_cast<size_t>(index)][k - 32] : 0x3C;
                    if (buffer[k] != expected) (inRecord ? changed : outside) = true;
                }
                const std::string text = "index " + std::to_string(index) + (item ? "" : index < 0 ? ", below 0" : ", past the last item");
                if (item && (filled != 1 || changed))
                    faults.push_back(text + ": answered " + std::to_string(filled) + (changed ? " with other bytes" : "") +
                                     " when asked with the unused argument " + Hex(unused[static_cast<size_t>(index) % unused.size()]));
                else if (!item && (filled != 0 || changed))
                    faults.push_back(text + ": answered " + std::to_string(filled) + (changed ? " and changed bytes of the record" : ""));
                if (outside) faults.push_back(text + ": a byte outside its 196-byte record changed");
            }
        });
    }
    Report(faults, Failure);
    if (items.empty()) Warning("the menu is empty: the plug-in offers no command, so none was checked");
    Note(std::to_string(items.size()) + " items");
    ReportBreaches();
}

// The functions answer alike in any order and any number of times: a command before
// QuorlaExtensionInit, after it twice, after QuorlaExtensionTerminate twice, and between
// Init and Terminate in cycles gives the same score and answer each time.
void AnyOrder(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    std::vector<std::string> faults, ignored;  // the records themselves are the enumeration check's
    int stopped = 0;
    Doing("enumeration before QuorlaExtensionInit");
    const std::vector<ItemRecord> before = EnumerateAll(*plugin, ignored, stopped);
    std::optional<uint64_t> first;
    auto command = [&](const std::string& when) {
        if (before.empty()) return;
        Doing("command 0 " + when);
        Editor editor(CheckScore());
        const WatchedEditor watched = Validating(editor, c.seed);
        const Selection region = WholeRegion(editor.score, c.seed);
        const int16_t result = Invoke(*plugin, editor, 0, region);
        for (const std::string& fault : FlagCommandOfItem(c, 0) >= 0 ? OrdinaryRunFaults(editor, result, region) : RunFaults(editor, result))
            faults.push_back(when + ": " + fault);
        const uint64_t digest = Digest(editor.score, result);
        if (!first) first = digest;
        else if (digest != *first) faults.push_back(when + ": another score or answer than before QuorlaExtensionInit");
        TraceCalls(editor);
    };
    std::optional<int> initAnswer;
    auto init = [&](const std::string& when) {
        Doing("QuorlaExtensionInit " + when);
        const int answer = Entering("QuorlaExtensionInit", [&] { return plugin->init(0, 0); });
        if (!initAnswer) initAnswer = answer;
        else if (answer != *initAnswer)
            faults.push_back("QuorlaExtensionInit " + when + " answered " + std::to_string(answer) + ", where it first answered " +
                             std::to_string(*initAnswer));
    };
    auto terminate = [&](const std::string& when) {
        Doing("QuorlaExtensionTerminate " + when);
        Entering("QuorlaExtensionTerminate", [&] { plugin->terminate(0); });
    };
    command("before QuorlaExtensionInit");
    init("the first time");
    init("twice in a row");
    command("after QuorlaExtensionInit twice");
    terminate("the first time");
    terminate("twice in a row");
    command("after QuorlaExtensionTerminate twice");
    for (int cycle = 1; cycle <= 3; ++cycle) {
        const std::string n = "in cycle " + std::to_string(cycle);
        init(n);
        command("after QuorlaExtensionInit " + n);
        terminate(n);
        command("after QuorlaExtensionTerminate " + n);
    }
    init("after the cycles");
    const std::vector<ItemRecord> after = EnumerateAll(*plugin, ignored, stopped);
    if (after != before) faults.push_back("the menu records differ before QuorlaExtensionInit and after Init and Terminate in cycles");
    Report(faults, Failure);
    ReportBreaches();
}

void UnloadAndLoadAgain(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    std::vector<std::string> faults;
    int stopped = 0;
    const std::vector<ItemRecord> first = EnumerateAll(*plugin, faults, stopped);
    Doing("unload and load again");
    Unload(*plugin);
    plugin = Load(c.plugin);
    if (!plugin) return;
    faults.clear();
    const std::vector<ItemRecord> second = EnumerateAll(*plugin, faults, stopped);
    if (first != second) Failure("other menu records after loading again");
    Unload(*plugin);
    ReportBreaches();
}

// ---- Levels 2 and 3: one run of a command over the sample score.

struct RunSetting {
    std::string label;  // names the run where a check makes several
    std::function<void(Editor&)> configure = [](Editor&) {};
    std::function<void(Selection&)> region = [](Selection&) {};
    std::optional<EditorAnswers> answers;  // the editor's answers where the interface leaves them open
    bool ordinary = true;    // every service, a readable score: the ordinary rules apply
    bool flagRules = true;   // the flag command's promises are judged too
    // Warnings of the check's own, from the run's end.
    std::function<std::vector<std::string>(const Editor&, int16_t)> judge = [](const Editor&, int16_t) {
        return std::vector<std::string>{};
    };
    standin::Score score = CheckScore();
};

void OneRun(const CheckContext& c, RunSetting setting) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    Editor editor(std::move(setting.score));
    const WatchedEditor watched = Validating(editor, c.seed);
    StoreChanges changes;
    FlagRuleWatch(editor, changes);
    if (setting.answers) Apply(*setting.answers, editor);
    setting.configure(editor);
    Selection region = WholeRegion(editor.score, c.seed);
    setting.region(region);
    Doing(CommandName(c) + (setting.label.empty() ? "" : ", " + setting.label));
    const int16_t result = Invoke(*plugin, editor, c.command, region, setting.answers ? &*setting.answers : nullptr);
    auto labelled = [&](std::vector<std::string> texts) {
        if (!setting.label.empty())
            for (std::string& text : texts) text = setting.label + ": " + text;
        return texts;
    };
    // An item that is none of the four flag commands (an About box, a command of its own)
    // is held to the interface's rules alone.
    const int flagCommand = FlagCommandOfItem(c);
    std::vector<std::string> faults = setting.ordinary && flagCommand >= 0 ? OrdinaryRunFaults(editor, result, region) : RunFaults(editor, result);
    if (flagCommand >= 0)
        for (std::string& fault : FlagRunFaults(editor)) faults.push_back(std::move(fault));
    Report(labelled(faults), Failure);
    if (flagCommand >= 0) {
        if (setting.flagRules) Report(labelled(FlagRuleWarnings(editor, result, region, changes, flagCommand)), Warning);
        Report(labelled(setting.judge(editor, result)), Warning);
    }
    ReportBreaches();
    TraceCalls(editor);
    Unload(*plugin);
}

void EveryLayerShown(const CheckContext& c) { OneRun(c, {}); }

void LayersHidden(const CheckContext& c) {
    RunSetting s;
    s.configure = [](Editor& e) { e.settings.hiddenLayers = {false, true, false, true}; };
    OneRun(c, std::move(s));
}

void CancelledAtThirdCell(const CheckContext& c) {
    RunSetting s;
    s.configure = [](Editor& e) { e.settings.cancelAtProgressCall = 3; };
    OneRun(c, std::move(s));
}


void SameScoreTwice(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    Editor first(CheckScore()), second(CheckScore());
    const WatchedEditor watchedFirst = Validating(first, c.seed), watchedSecond = Validating(second, c.seed);
    const Selection region = WholeRegion(first.score, c.seed);
    Doing(CommandName(c) + ", the first time");
    Watch(&first);
    const int16_t a = Invoke(*plugin, first, c.command, region);
    Doing(CommandName(c) + ", the second time");
    Watch(&second);
    const int16_t b = Invoke(*plugin, second, c.command, region);
    if (a != b) Failure("answered " + std::to_string(a) + ", then " + std::to_string(b));
    for (size_t f = 0; f < first.score.frames.size(); ++f)
        if (first.score.frames[f].header != second.score.frames[f].header ||
            first.score.frames[f].entries != second.score.frames[f].entries) {
            Failure("a different score the second time, from frame " + std::to_string(f) + " on");
            break;
        }
    Report(RunFaults(first, a), Failure);
    Report(RunFaults(second, b), Failure);
    ReportBreaches();
    TraceCalls(second);
    Unload(*plugin);
}

// A command alone, first in a fresh process: its result and score, handed back.
void AloneRun(const standin::Plugin& plugin, const CheckContext& c, int command, int cancelAt, uint64_t& digest,
              std::vector<std::string>& faults) {
    Editor editor(CheckScore());
    const WatchedEditor watched = Validating(editor, c.seed);
    editor.settings.cancelAtProgressCall = cancelAt;
    const int16_t result = Invoke(plugin, editor, command, WholeRegion(editor.score, c.seed));
    for (const std::string& fault : RunFaults(editor, result)) faults.push_back(fault);
    digest = Digest(editor.score, result);
    TraceCalls(editor);
}

// Commands one after another, and each after a cancelled run of another, give what each
// gives alone.
void NoStateBetweenCalls(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    const int commands = static_cast<int>(c.menu.size());
    std::vector<int> order;
    for (int k = 0; k < commands; ++k) order.push_back(k);
    for (int k = commands; k-- > 0;) order.push_back(k);
    for (int k = 0; k < commands; ++k) order.push_back(-1 - k);  // after a cancelled run of the next command
    std::vector<std::string> faults;
    for (const std::string& failure : c.aloneFailures) faults.push_back("alone, first in a fresh process: " + failure);
    for (size_t step = 0; step < order.size(); ++step) {
        const int command = order[step] >= 0 ? order[step] : -1 - order[step];
        uint64_t digest = 0;
        if (order[step] < 0) {
            Doing("command " + std::to_string((command + 1) % commands) + ", cancelled at the second cell");
            AloneRun(*plugin, c, (command + 1) % commands, 2, digest, faults);
        }
        Doing("command " + std::to_string(command) + ", call " + std::to_string(step + 1) + " of the sequence");
        AloneRun(*plugin, c, command, 0, digest, faults);
        // 0: the run alone gave no result (its failure is this check's, above).
        if (static_cast<size_t>(command) < c.alone.size() && c.alone[static_cast<size_t>(command)] != 0 &&
            digest != c.alone[static_cast<size_t>(command)])
            Warning("command " + std::to_string(command) + (order[step] < 0 ? " after a cancelled command" : ", call " + std::to_string(step + 1) + " in a sequence") +
                    " gave another score or answer than alone: the plug-in keeps state between calls");
    }
    Report(faults, Failure);
    ReportBreaches();
    Unload(*plugin);
}

// The service is missing from the editor's executable from the start, so that a plug-in
// that looks its services up at load or at attach finds it missing too.
void WithoutService(const CheckContext& c) {
    standin::LackFromStart({c.service});
    RunSetting s;
    s.configure = [service = c.service](Editor& e) { e.settings.missingServices = {service}; };
    s.ordinary = false;
    s.flagRules = false;
    s.judge = [](const Editor& editor, int16_t result) {
        std::vector<std::string> warnings;
        if (editor.counts.massEditsOpened == 0 && result != 0)
            warnings.push_back("answered " + std::to_string(result) + " though the command never opened a mass edit: a command that did not run answers 0");
        return warnings;
    };
    OneRun(c, std::move(s));
}

// Command indices the menu does not list, and no region at all: no editor makes these calls,
// so what this finds (a crash, the interface not kept, the score changed, an answer but 0)
// is how the plug-in bears them, reported and never counted (a probe).
void UnlistedCommands(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    const int items = static_cast<int>(c.menu.size());
    std::vector<std::string> faults, warnings;
    struct Probe {
        int index;
        bool region;
    };
    std::vector<Probe> probes = {{-32768, true}, {-1, true}, {items, true}, {items + 1, true}, {32767, true}};
    if (items > 0) probes.push_back({0, false});
    for (const Probe& probe : probes) {
        const std::string what = probe.region ? "command " + std::to_string(probe.index) + ", which the menu does not list"
                                              : "command 0 with no region";
        Doing(what);
        Editor editor(CheckScore());
        const WatchedEditor watched = Validating(editor, c.seed);
        const standin::Score before = editor.score;
        const int16_t result = Entering("QuorlaExtensionInvoke", [&] {
            const auto index = static_cast<int16_t>(probe.index);
            return probe.region ? standin::RunCommand(plugin->invoke, editor, index, WholeRegion(editor.score, c.seed))
                                : standin::RunCommandWithNoRegion(plugin->invoke, editor, index);
        });
        for (const std::string& fault : RunFaults(editor, result)) faults.push_back(what + ": " + fault);
        for (size_t f = 0; f < before.frames.size(); ++f)
            if (before.frames[f].entries != editor.score.frames[f].entries) {
                warnings.push_back(what + ": the score changed, from frame " + std::to_string(f) + " on");
                break;
            }
        if (result != 0) warnings.push_back(what + ": answered " + std::to_string(result) + ", not 0");
        TraceCalls(editor);
    }
    Report(faults, Failure);
    Report(warnings, Warning);
    ReportBreaches();
}

void EveryFrameRefused(const CheckContext& c) {
    RunSetting s;
    s.configure = [](Editor& e) {
        for (int st = 1; st <= e.score.staves; ++st)
            for (int m = 1; m <= e.score.measures; ++m)
                for (int l = 0; l < standin::kLayers; ++l) e.settings.refusedFrames.insert({st, m, l});
    };
    s.ordinary = false;
    OneRun(c, std::move(s));
}

// ---- Level 3: an editor that gives every answer the interface allows.

// Each answer and unused argument at each end of its space in turn (answer_spaces.cpp),
// layer 2 hidden: a plug-in takes none of them for more than the interface says.
void OtherAnswers(const CheckContext& c) {
    for (int k = 0; k < EndSets(); ++k) {
        RunSetting s;
        s.answers = AtEnds(k);
        s.label = AnswersText(*s.answers);
        s.configure = [](Editor& e) { e.settings.hiddenLayers = {false, false, true, false}; };
        OneRun(c, std::move(s));
    }
}

// A refused store, and a frame not delivered, stop nothing: the walk goes on to every other frame.
void StoresAndLoadsRefused(const CheckContext& c) {
    RunSetting s;
    s.configure = [](Editor& e) {
        e.settings.refusedStores = {{1, 1, 0}, {2, 2, 1}, {1, 4, 3}};
        e.settings.refusedFrames = {{2, 1, 0}, {1, 3, 2}};
    };
    s.ordinary = false;
    OneRun(c, std::move(s));
}

// Entries of every kind: rests and chords of 1 to 12 notes, flags set and clear, positions
// at both ends of the 32-bit range; and one frame of as many entries as its count allows.
standin::Score EveryKindOfFrame() {
    using namespace standin;
    Score score = MakeScore(2, 3);
    const int32_t positions[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 511, 512, 1023, INT32_MAX - 1, INT32_MAX};
    uint32_t seed = 0x5EED;
    int k = 0;
    auto entry = [&](int notes) {
        std::vector<uint32_t> noteFlags;
        for (int n = 0; n < notes; ++n) noteFlags.push_back((n + k) % 3 == 0 ? kNoteNoSpacingBit | kNoteNoPlaybackBit : (n + k) % 3 == 1 ? kNoteNoPlaybackBit : 0);
        const auto flags = static_cast<uint16_t>(k % 2 == 0 ? kEntryNoSpacingBit | 0x0001 : 0x0002);
        const int32_t position = positions[static_cast<size_t>(k) % std::size(positions)];
        ++k;
        return MakeEntry(position, flags, noteFlags, ++seed);
    };
    for (Frame& frame : score.frames) {
        std::vector<EntryBytes> entries;
        for (int notes = 0; notes <= kNoteSlots; ++notes) entries.push_back(entry(notes));
        SetEntries(frame, std::move(entries));
    }
    std::vector<EntryBytes> most;
    for (int e = 0; e < 32767; ++e) most.push_back(entry(e % (kNoteSlots + 1)));
    SetEntries(score.At(2, 2, 1), std::move(most));
    return score;
}

void EveryKindOfEntry(const CheckContext& c) {
    const std::pair<int32_t, int32_t> spans[] = {{0, INT32_MAX}, {INT32_MIN, INT32_MAX}, {512, 512}, {INT32_MAX, INT32_MIN}};
    for (const std::pair<int32_t, int32_t>& span : spans) {
        RunSetting s;
        s.label = "from position " + std::to_string(span.first) + " to " + std::to_string(span.second);
        s.score = EveryKindOfFrame();
        s.region = [span](Selection& r) {
            r.startPosition = span.first;
            r.endPosition = span.second;
        };
        OneRun(c, std::move(s));
    }
}

// Regions a user selects: one cell, partial first and last measures on every staff, the
// score's last staff and measure.
void RegionsAtTheEdges(const CheckContext& c) {
    struct Shape {
        const char* label;
        int16_t startStaff, startMeasure;
        int32_t startPosition;
        int16_t endStaff, endMeasure;
        int32_t endPosition;
    };
    const Shape shapes[] = {
        {"one cell, part of its measure", 2, 4, 256, 2, 4, 768},
        {"partial first and last measures on every staff", 1, 2, 300, 2, 3, 700},
        {"the last staff's last measure", 2, 4, 0, 2, 4, INT32_MAX},
        {"the first cell from its end", 1, 1, 1023, 1, 1, INT32_MAX},
        {"from measure and staff -2, before the score's first", -2, -2, 0, 2, 2, INT32_MAX},
    };
    for (const Shape& shape : shapes) {
        RunSetting s;
        s.label = shape.label;
        s.region = [shape](Selection& r) {
            r.startStaff = shape.startStaff;
            r.startMeasure = shape.startMeasure;
            r.startPosition = shape.startPosition;
            r.endStaff = shape.endStaff;
            r.endMeasure = shape.endMeasure;
            r.endPosition = shape.endPosition;
        };
        OneRun(c, std::move(s));
    }
}

// A run over the whole score's region reshaped: reversed, or ending at the last 16-bit number.
void ReshapedRegion(const CheckContext& c, void (*reshape)(Selection&)) {
    RunSetting s;
    s.region = reshape;
    s.ordinary = false;
    OneRun(c, std::move(s));
}

void MeasuresReversed(const CheckContext& c) {
    ReshapedRegion(c, [](Selection& r) { std::swap(r.startMeasure, r.endMeasure); });
}

void StavesReversed(const CheckContext& c) {
    ReshapedRegion(c, [](Selection& r) { std::swap(r.startStaff, r.endStaff); });
}

void EndingAtMeasure32767(const CheckContext& c) {
    ReshapedRegion(c, [](Selection& r) {
        r.startMeasure = 32765;
        r.endMeasure = 32767;
    });
}

void EndingAtStaff32767(const CheckContext& c) {
    ReshapedRegion(c, [](Selection& r) {
        r.startStaff = 32766;
        r.endStaff = 32767;
    });
}

// A score no editor makes (note counts beyond the 12 slots and negative, an entry count
// below zero): how the plug-in bears it, reported and never counted (a probe).
void CountsOutOfRange(const CheckContext& c) {
    RunSetting s;
    int k = 0;
    for (standin::Frame& frame : s.score.frames)
        for (standin::EntryBytes& entry : frame.entries) {
            const int16_t counts[] = {13, -1, 32767, -32768};
            if (standin::EntryNoteCount(entry) > 0) standin::SetEntryNoteCount(entry, counts[k++ % 4]);
        }
    standin::SetFrameEntryCount(s.score.At(1, 2, 0), -1);
    s.ordinary = false;
    OneRun(c, std::move(s));
}

void CancelAtEveryCell(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    const Selection whole = WholeRegion(CheckScore(), c.seed);
    std::vector<std::string> faults;
    for (int cell = 1; cell <= CellsOf(whole) && faults.empty(); ++cell) {
        Editor editor(CheckScore());
        const WatchedEditor watched = Validating(editor, c.seed + static_cast<uint64_t>(cell));
        editor.settings.cancelAtProgressCall = cell;
        Doing(CommandName(c) + ", a cancel at cell " + std::to_string(cell));
        const int16_t result = Invoke(*plugin, editor, c.command, whole);
        const std::string at = "at cell " + std::to_string(cell) + ": ";
        const bool flagCommand = FlagCommandOfItem(c) >= 0;
        for (const std::string& fault : flagCommand ? OrdinaryRunFaults(editor, result, whole) : RunFaults(editor, result))
            faults.push_back(at + fault);
        if (flagCommand && editor.counts.progressCalls != cell)
            faults.push_back(at + "progress reported " + std::to_string(editor.counts.progressCalls) + " times");
        if (!faults.empty()) TraceCalls(editor);
    }
    Report(faults, Failure);
    ReportBreaches();
    Unload(*plugin);
}

// ---- Level 4: editors and regions drawn from the seed, one run after another.

enum class FuzzEnd { kPassed, kFailed, kNeedsFreshProcess, kLastOfProcess };

// Run `run` of the seed: its editor and region drawn, the command run and judged.
// A run that only `rehearses` draws, runs the editor's side and judges, without calling the
// plug-in and without a verdict.
FuzzEnd FuzzRun(const standin::Plugin& plugin, const CheckContext& c, int run, bool firstOfProcess, bool rehearses = false) {
    static const std::vector<std::string> services = ServiceNames();
    const int commands = static_cast<int>(c.menu.size());
    std::mt19937_64 draw(c.fuzzSeed + static_cast<uint64_t>(run) * 0x9E3779B97F4A7C15ull);
    auto below = [&](int bound) { return static_cast<int>(draw() % static_cast<uint64_t>(bound)); };
    standin::Score score = standin::MakeScore(1 + below(3), 1 + below(4));
    uint32_t filler = static_cast<uint32_t>(draw());
    auto position = [&] {
        constexpr int32_t kEnds[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX};
        return below(8) == 0 ? kEnds[below(4)] : below(4096) - 64;
    };
    for (standin::Frame& frame : score.frames) {
        std::vector<standin::EntryBytes> entries;
        // Now and then a frame of up to as many entries as its count allows.
        for (int e = below(65536) == 0 ? 1 + below(32767) : below(5); e > 0; --e)
            entries.push_back(standin::MakeEntry(position(), static_cast<uint16_t>(draw()),
                                                 std::vector<uint32_t>(static_cast<size_t>(below(13)),
                                                                       static_cast<uint32_t>(draw())),
                                                 ++filler));
        // Counts as an editor makes them: 0 to 12 notes, entries as many as the frame holds
        // (counts no editor makes are a probe's, at level 3).
        standin::SetEntries(frame, std::move(entries));
    }
    Editor editor(std::move(score));
    const WatchedEditor watched = Validating(editor, draw());
    StoreChanges changes;
    FlagRuleWatch(editor, changes);
    for (bool& hidden : editor.settings.hiddenLayers) hidden = below(4) == 0;
    if (below(4) == 0) editor.settings.refusedFrames.insert({1 + below(3), 1 + below(4), below(4)});
    if (below(4) == 0) editor.settings.refusedStores.insert({1 + below(3), 1 + below(4), below(4)});
    // Every answer and unused argument drawn from the whole of its space.
    const EditorAnswers answers = Drawn(draw());
    Apply(answers, editor);
    if (below(32) == 0) {
        // A plug-in may keep what its look-ups found for as long as it is loaded, so an
        // editor lacking a service is the first of its process and the last (level 3 has
        // each service missing for each command; here one run in 32 lacks one).
        if (!firstOfProcess) return FuzzEnd::kNeedsFreshProcess;
        editor.settings.missingServices.insert(services[static_cast<size_t>(below(static_cast<int>(services.size())))]);
    }
    editor.settings.cancelAtProgressCall = below(3) == 0 ? 1 + below(12) : 0;
    Selection s;
    auto bound = [&](int16_t ordinary) { return below(10) == 0 ? static_cast<int16_t>(32767) : ordinary; };
    s.startRef = static_cast<uint16_t>(1 + below(65535));
    // Now and then from before the score's first staff or measure: the region's bounds are
    // signed, and a walk visits every cell between them.
    s.startStaff = static_cast<int16_t>(below(8) == 0 ? -below(3) : 1 + below(3));
    s.endStaff = bound(static_cast<int16_t>(1 + below(3)));
    s.startMeasure = static_cast<int16_t>(below(8) == 0 ? -below(3) : 1 + below(4));
    s.endMeasure = bound(static_cast<int16_t>(1 + below(4)));
    s.startPosition = below(2) == 0 ? INT32_MIN : position();
    s.endPosition = below(2) == 0 ? INT32_MAX : position();
    const int command = below(commands);
    auto runName = [&](const std::string& more) { return "run " + std::to_string(run) + " (command " + std::to_string(command) + more + "): "; };
    Doing("fuzzing, " + runName(""));
    // A region ending at 32767 asks for progress some 32,000 times per staff: the editor
    // cancels after 40 cells, past every cell a drawn score has, so that a run ends quickly
    // either way (level 3 walks such a region to its end).
    if (editor.settings.cancelAtProgressCall == 0 && CellsOf(s) > 40) editor.settings.cancelAtProgressCall = 40;
    const int16_t result = rehearses ? int16_t{0} : Invoke(plugin, editor, command, s, &answers);
    std::vector<std::string> faults = RunFaults(editor, result);
    std::vector<std::string> warnings;
    if (const int flagCommand = FlagCommandOfItem(c, command); flagCommand >= 0) {
        for (std::string& fault : FlagRunFaults(editor)) faults.push_back(std::move(fault));
        if (editor.settings.missingServices.empty()) warnings = FlagRuleWarnings(editor, result, s, changes, flagCommand);
    }
    if (rehearses) {
        Watch(nullptr);
        return FuzzEnd::kPassed;
    }
    // A failing run names the editor's answers too; a passing one spends nothing on them.
    const std::string named = faults.empty() && warnings.empty() ? runName("") : runName("; " + AnswersText(answers));
    for (std::string& fault : faults) fault = named + fault;
    for (std::string& warning : warnings) warning = named + warning;
    Report(faults, Failure);
    Report(warnings, Warning);
    ReportBreaches();
    const bool failed = !faults.empty() || !warnings.empty();
    if (failed) TraceCalls(editor);
    Watch(nullptr);
    if (failed) return FuzzEnd::kFailed;
    return editor.settings.missingServices.empty() ? FuzzEnd::kPassed : FuzzEnd::kLastOfProcess;
}

// The runs from c.firstRun on, until the time is spent or one fails. The plug-in is loaded
// once here and never called here (a fork server): the runs go to a copy of this process,
// which keeps going run after run (under emulation, with the code it has translated); a run
// whose editor lacks a service needs a plug-in that has looked nothing up yet, so the copy
// leaves it, and it runs afterwards in a copy of its own. Hands back the number of the last
// run done, or of the run that failed.
void Fuzzing(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin, Caller::kCopies);
    if (!plugin) return;
    struct Deferred {
        int count;  // taken by the copies at once: atomically
        int stop;   // a copy found a failing run: the others stop too
        int runs[4096];
    };
    void* page = mmap(nullptr, sizeof(Deferred), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        Failure("no memory shared with a copy of the check");
        return;
    }
    auto* deferred = static_cast<Deferred*>(page);
    deferred->count = 0;
    deferred->stop = 0;
    // Under an emulator a copy inherits the code translated here: the editor's side of a few
    // runs, rehearsed before the first copy, is not translated again in every copy.
    for (int run = 0; run < 4; ++run) FuzzRun(*plugin, c, c.firstRun + run, false, true);
    auto timeLeft = [&] { return std::chrono::steady_clock::now().time_since_epoch().count() < c.untilNanoseconds; };
    constexpr uint64_t kFailed = uint64_t{1} << 32;
    auto failedRun = [&](const CopyEnd& end, int run) {
        HandBack(0, static_cast<uint32_t>(end.completed ? end.value : static_cast<uint64_t>(run)));
        munmap(page, sizeof(Deferred));
    };
    // One copy per core, each taking every n-th run; each answers the last run it did, with
    // kFailed when that run failed.
    const int copies = c.onlyOneRun ? 1 : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const std::vector<CopyEnd> ends = RunInCopies(copies, [&](int copy) {
        int last = c.firstRun + copy - copies;
        for (int run = c.firstRun + copy; !__atomic_load_n(&deferred->stop, __ATOMIC_RELAXED); run += copies) {
            const FuzzEnd e = FuzzRun(*plugin, c, run, c.onlyOneRun);
            if (e == FuzzEnd::kNeedsFreshProcess) {
                const int slot = __atomic_fetch_add(&deferred->count, 1, __ATOMIC_RELAXED);
                if (slot >= static_cast<int>(std::size(deferred->runs))) break;
                deferred->runs[slot] = run;
            }
            if (e == FuzzEnd::kFailed) {
                __atomic_store_n(&deferred->stop, 1, __ATOMIC_RELAXED);
                return static_cast<uint64_t>(run) | kFailed;
            }
            last = run;
            if (c.onlyOneRun || !timeLeft()) break;
        }
        return static_cast<uint64_t>(std::max(last, c.firstRun - 1));
    });
    // Every run up to the lowest any copy reached is done; the next slice goes on from there.
    CopyEnd ordinary{true, ~uint64_t{0} >> 32};
    for (const CopyEnd& end : ends) {
        if (!end.completed || (end.value & kFailed) != 0) return failedRun(end, c.firstRun);
        ordinary.value = std::min(ordinary.value, end.value);
    }
    deferred->count = std::min(deferred->count, static_cast<int>(std::size(deferred->runs)));
    for (int k = 0; k < deferred->count; ++k) {
        const int run = deferred->runs[k];
        const CopyEnd alone = RunInCopy([&] {
            const FuzzEnd e = FuzzRun(*plugin, c, run, true);
            return static_cast<uint64_t>(run) | (e == FuzzEnd::kFailed ? kFailed : 0);
        });
        if (!alone.completed || (alone.value & kFailed) != 0) return failedRun(alone, run);
    }
    HandBack(0, static_cast<uint32_t>(ordinary.value));
    munmap(page, sizeof(Deferred));
    Unload(*plugin);
}

// clang-format off
const CheckRow kRegistry[] = {
    {1, "loads", Scope::kOnce, Kind::kRule, "the file loads and has the six entry points", Loads},
    {1, "version", Scope::kOnce, Kind::kRule, "QuorlaExtensionVersion answers the interface's version, whatever its argument (64 of them, both ends of the word among them)", VersionAnswer},
    {1, "init and menu status", Scope::kOnce, Kind::kRule, "QuorlaExtensionInit and QuorlaExtensionGetMenuStatus answer 1 (warnings), and answer alike whatever their arguments", InitAndMenuStatus},
    {1, "enumeration", Scope::kOnce, Kind::kRule, "items from index 0 until one answers 0, by index 64; each text terminated inside its 64-byte field, the menu text not empty; no byte outside the 196-byte record changed; each item the same bytes when asked again, last first, and whatever the unused argument; every other index from -32768 to 32767 answers 0 and leaves every byte of the record", Enumeration},
    {1, "any order", Scope::kOnce, Kind::kRule, "enumeration and a command before QuorlaExtensionInit, QuorlaExtensionInit twice, QuorlaExtensionTerminate twice, Init and Terminate in cycles with a command between each: the same menu, Init's same answer, the same score and answer each time, and runs that keep the interface", AnyOrder},
    {1, "unload and load again", Scope::kOnce, Kind::kRule, "the same menu after the file is unloaded and loaded again", UnloadAndLoadAgain},
    {2, "{command}, every layer shown", Scope::kPerCommand, Kind::kRule, "a run over the whole score: every rule of the interface, and the flag command's promises (warnings)", EveryLayerShown},
    {2, "{command}, layers 1 and 3 hidden", Scope::kPerCommand, Kind::kRule, "as above, no frame of a hidden layer loaded", LayersHidden},
    {2, "{command}, cancelled at the third cell", Scope::kPerCommand, Kind::kRule, "nothing after the cancelling progress call but releases and the edit closed with 1, the answer 0", CancelledAtThirdCell},
    {2, "{command}, the same score twice", Scope::kPerCommand, Kind::kRule, "two runs over the same score give the same answer and the same bytes", SameScoreTwice},
    {2, "no state between calls", Scope::kOnce, Kind::kRule, "commands in sequence, and after a cancelled command, give what each gives alone, first in a fresh process (warnings)", NoStateBetweenCalls},
    {3, "{command}, an editor without {service}", Scope::kPerCommandAndService, Kind::kRule, "a service missing: no crash, no call of it, the interface kept; a command that did not run answers 0 (warnings)", WithoutService},
    {3, "commands the menu does not list", Scope::kOnce, Kind::kProbe, "command indices -32768, -1, one and two past the last item, 32767, and command 0 with no region: no crash, the interface kept; the score left alone and the answer 0 (warnings)", UnlistedCommands},
    {3, "{command}, every frame refused", Scope::kPerCommand, Kind::kRule, "QL_LoadTGF answers no frame: nothing used, stored or released", EveryFrameRefused},
    {3, "{command}, measures reversed", Scope::kPerCommand, Kind::kRule, "an empty region: no cell visited, the edit opened and closed with 0, the answer 1 (warnings)", MeasuresReversed},
    {3, "{command}, staves reversed", Scope::kPerCommand, Kind::kRule, "as above, staves reversed", StavesReversed},
    {3, "{command}, a region ending at measure 32767", Scope::kPerCommand, Kind::kRule, "the walk ends at the last 16-bit measure", EndingAtMeasure32767},
    {3, "{command}, a region ending at staff 32767", Scope::kPerCommand, Kind::kRule, "the walk ends at the last 16-bit staff", EndingAtStaff32767},
    {3, "{command}, other answers of the editor", Scope::kPerCommand, Kind::kRule, "every answer and unused argument the interface leaves open at each end of its space in turn (a layer shown by 2 or -1, progress going on at -1, the mass-edit handle 0, QuorlaExtensionInvoke's unused arguments 0 and 0xFFFFFFFF, ...): the same walk, the answer 1; the flag command's effect (warnings)", OtherAnswers},
    {3, "{command}, stores and loads refused", Scope::kPerCommand, Kind::kRule, "QL_SaveTGF refuses some frames and QL_LoadTGF delivers none for others: the walk goes on to every other frame (warnings)", StoresAndLoadsRefused},
    {3, "{command}, entries of every kind", Scope::kPerCommand, Kind::kRule, "rests and chords of 1 to 12 notes, positions at both ends of the 32-bit range, a frame of 32767 entries, regions from and to those ends: the flag command's effect on each (warnings)", EveryKindOfEntry},
    {3, "{command}, regions at the edges", Scope::kPerCommand, Kind::kRule, "one cell, partial first and last measures on every staff, the score's last cell, a region from staff and measure -2: the interface kept, the flag command's effect (warnings)", RegionsAtTheEdges},
    {3, "{command}, entry and note counts out of range", Scope::kPerCommand, Kind::kProbe, "note counts of 13, -1 and beyond, a negative entry count: nothing written outside the entries", CountsOutOfRange},
    {3, "{command}, a cancel at every cell", Scope::kPerCommand, Kind::kRule, "cancelled at each cell in turn: progress stops there, the edit is closed as abandoned, the answer 0", CancelAtEveryCell},
    {4, "fuzzing", Scope::kOnce, Kind::kRule, "editors and regions drawn from the seed for --seconds, each run judged as above; a failure names its run (--seed S --run N replays it)", Fuzzing},
};
// clang-format on

}  // namespace

std::span<const CheckRow> Registry() { return kRegistry; }
bool IsFuzzing(const CheckRow& row) { return row.body == Fuzzing; }

std::vector<std::string> ServiceNames() {
    return {
#define VALIDATE_SERVICE_NAME(Name, ...) "QL_" #Name,
        REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, VALIDATE_SERVICE_NAME)
#undef VALIDATE_SERVICE_NAME
    };
}

void ProbeMenu(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    std::vector<std::string> faults;
    int stopped = 0;
    for (const ItemRecord& item : EnumerateAll(*plugin, faults, stopped)) {
        const auto* text = reinterpret_cast<const char*>(item.data());
        Note(std::string(text, strnlen(text, kItemTextBytes)));
    }
}

void ProbeAlone(const CheckContext& c) {
    std::optional<standin::Plugin> plugin = Load(c.plugin);
    if (!plugin) return;
    uint64_t digest = 0;
    std::vector<std::string> faults;
    AloneRun(*plugin, c, c.command, 0, digest, faults);
    HandBack(0, digest);
    HandBack(1, 1);
}

}  // namespace sim::validate
