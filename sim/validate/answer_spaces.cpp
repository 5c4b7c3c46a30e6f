#include "sim/validate/answer_spaces.h"

#include <algorithm>
#include <cstdio>

namespace sim::validate {
namespace {

// Keeps the low 16 bits and reads them as signed: 0xFFFF becomes -1 and 0x8000 becomes -32768, so
// these ends reach the editor as negative answers.
int16_t Word(uint32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// clang-format off
const AnswerSpace kAnswerSpaces[] = {
    // The services a plug-in may call.
    {"QL_StartMassEdit", "the mass-edit handle: any 32-bit value, handed back unchanged", Space::kAny32,
     [](EditorAnswers& a, uint32_t v) { a.handle = v; }},
    {"QL_MassEditProgress", "0 when the user cancelled, any other value to go on", Space::kNonZero16,
     [](EditorAnswers& a, uint32_t v) { a.progress = Word(v); }},
    {"QL_EndMassEdit", "any value, not read", Space::kAny16, [](EditorAnswers& a, uint32_t v) { a.ended = Word(v); }},
    {"QL_GetShowLayer", "0 for a hidden layer, any other value for a shown one", Space::kNonZero16,
     [](EditorAnswers& a, uint32_t v) { a.shown = Word(v); }},
    {"QL_LoadTGF", "a frame, or none (null)", Space::kFrameOrNone, nullptr},
    {"QL_SaveTGF", "any value, not read", Space::kAny16, [](EditorAnswers& a, uint32_t v) { a.stored = Word(v); }},
    {"QL_FreeTGF", "any value, not read", Space::kAny16, [](EditorAnswers& a, uint32_t v) { a.released = Word(v); }},
    {"QL_LoadEData", "0 when no record was delivered, any other value when one was", Space::kNonZero16,
     [](EditorAnswers& a, uint32_t v) { a.delivered = Word(v); }},
    {"QL_SaveEData", "0 when nothing was stored, any other value when the record was", Space::kNonZero16,
     [](EditorAnswers& a, uint32_t v) { a.dataStored = Word(v); }},
    // The entry points the editor calls: the arguments the interface leaves unused.
    {"QuorlaExtensionVersion", "its argument: any 32-bit value", Space::kAny32, nullptr},
    {"QuorlaExtensionInit", "both arguments: any 32-bit values", Space::kAny32, nullptr},
    {"QuorlaExtensionEnumerate", "the first argument: any 32-bit value", Space::kAny32, nullptr},
    {"QuorlaExtensionInvoke", "the first argument: any 32-bit value", Space::kAny32,
     [](EditorAnswers& a, uint32_t v) { a.invokeFirst = v; }},
    {"QuorlaExtensionInvoke", "the last argument: any 32-bit value", Space::kAny32,
     [](EditorAnswers& a, uint32_t v) { a.invokeLast = v; }},
    {"QuorlaExtensionTerminate", "its argument: any 32-bit value", Space::kAny32, nullptr},
    {"QuorlaExtensionGetMenuStatus", "its argument: any 32-bit value", Space::kAny32, nullptr},
};
// clang-format on

std::string Hex(uint32_t value) {
    // Room for "0x", eight hex digits and the terminator, which is 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

// A view of the static table, valid for the whole program.
std::span<const AnswerSpace> AnswerSpaces() { return kAnswerSpaces; }

std::vector<uint32_t> SpaceEnds(Space space) {
    switch (space) {
        case Space::kAny32: return {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        case Space::kAny16: return {0, 1, 0xFFFF, 0x7FFF, 0x8000};
        // 0 is left out because it means a cancel or a hidden layer; 0x0100 is non-zero but its
        // low byte is 0.
        case Space::kNonZero16: return {1, 2, 0xFFFF, 0x7FFF, 0x8000, 0x0100};
        // No ends: QL_LoadTGF's row has no setter, and AtEnds and Drawn skip a space with no ends.
        case Space::kFrameOrNone: return {};
    }
    return {};
}

uint32_t InSpace(Space space, uint64_t random) {
    const auto word = static_cast<uint32_t>(random);
    switch (space) {
        case Space::kAny32: return word;
        case Space::kAny16: return word & 0xFFFF;
        // A draw whose low 16 bits are 0 becomes 1, which keeps 0 out of the space.
        case Space::kNonZero16: return (word & 0xFFFF) != 0 ? word & 0xFFFF : 1;
        case Space::kFrameOrNone: return 0;
    }
    return 0;
}

int EndSets() {
    // Only rows with a setter count; the kNonZero16 rows have the most ends, 6, so EndSets answers
    // 6.
    size_t most = 0;
    for (const AnswerSpace& row : kAnswerSpaces)
        if (row.set != nullptr) most = std::max(most, SpaceEnds(row.space).size());
    return static_cast<int>(most);
}

EditorAnswers AtEnds(int k) {
    EditorAnswers answers;
    for (const AnswerSpace& row : kAnswerSpaces) {
        const std::vector<uint32_t> ends = SpaceEnds(row.space);
        // Each row wraps by its own count. With k = 5, a kAny32 row takes end 0 (value 0) and a
        // kNonZero16 row takes 0x0100. Both Invoke rows are kAny32 at the same k, so invokeFirst
        // equals invokeLast in every set.
        if (row.set != nullptr && !ends.empty()) row.set(answers, ends[static_cast<size_t>(k) % ends.size()]);
    }
    return answers;
}

EditorAnswers Drawn(uint64_t seed) {
    // splitmix64: a draw per row, without a large generator's state to seed for every run
    auto draw = [state = seed]() mutable {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    EditorAnswers answers;
    for (const AnswerSpace& row : kAnswerSpaces) {
        const std::vector<uint32_t> ends = SpaceEnds(row.space);
        // Half of the draws at an end of the space, where a plug-in's mistaken reading shows.
        const uint64_t random = draw();
        if (row.set != nullptr && !ends.empty())
            row.set(answers, random % 2 == 0 ? ends[(random >> 1) % ends.size()] : InSpace(row.space, random >> 1));
    }
    return answers;
}

// Only the service answers and the handle go into the settings; invokeFirst and invokeLast are
// passed to the command by the caller.
void Apply(const EditorAnswers& a, standin::Editor& editor) {
    standin::EditorSettings& s = editor.settings;
    s.shownAnswer = a.shown;
    s.progressAnswer = a.progress;
    s.endAnswer = a.ended;
    s.storeAnswer = a.stored;
    s.releaseAnswer = a.released;
    s.deliveredAnswer = a.delivered;
    s.dataStoredAnswer = a.dataStored;
    s.firstHandle = a.handle;
}

std::string AnswersText(const EditorAnswers& a) {
    // A default EditorAnswers is the baseline: only fields that differ from it are named, so
    // progress at -1 gives "progress answered -1".
    const EditorAnswers ordinary;
    std::string text;
    auto add = [&](bool differs, const std::string& what) {
        if (differs) text += (text.empty() ? "" : ", ") + what;
    };
    add(a.shown != ordinary.shown, "shown layers answered " + std::to_string(a.shown));
    add(a.progress != ordinary.progress, "progress answered " + std::to_string(a.progress));
    add(a.ended != ordinary.ended, "the edit's end " + std::to_string(a.ended));
    add(a.stored != ordinary.stored, "stores answered " + std::to_string(a.stored));
    add(a.released != ordinary.released, "releases answered " + std::to_string(a.released));
    add(a.delivered != ordinary.delivered, "data records delivered with " + std::to_string(a.delivered));
    add(a.dataStored != ordinary.dataStored, "data records stored with " + std::to_string(a.dataStored));
    add(a.handle != ordinary.handle, "the mass-edit handle " + Hex(a.handle));
    // Always added, so the text is never empty and the run's unused arguments always appear in its
    // label.
    add(true, "QuorlaExtensionInvoke's unused arguments " + Hex(a.invokeFirst) + " and " + Hex(a.invokeLast));
    return text;
}

}  // namespace sim::validate
