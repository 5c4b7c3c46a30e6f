#include "sim/validate/rules.h"

#include <map>
#include <set>

#include "editor/record_layout.h"

namespace sim::validate {

using standin::Editor;
using standin::Selection;

int CellsOf(const Selection& s) {
    if (s.startMeasure > s.endMeasure || s.startStaff > s.endStaff) return 0;
    return (s.endMeasure - s.startMeasure + 1) * (s.endStaff - s.startStaff + 1);
}

namespace {

bool Cancelled(const Editor& editor) { return editor.counts.cancelledAtStaff != 0 || editor.counts.cancelledAtMeasure != 0; }

std::string At(int measure, int staff) { return "measure " + std::to_string(measure) + ", staff " + std::to_string(staff); }

}  // namespace

std::vector<std::string> RunFaults(const Editor& editor, int16_t result) {
    std::vector<std::string> faults = editor.faults;
    for (const std::string& cell : editor.OpenLoanCells()) faults.push_back(cell + ": frame never released");
    const standin::EditorCounts& c = editor.counts;
    if (c.massEditsOpened > 1) faults.push_back("the mass edit opened " + std::to_string(c.massEditsOpened) + " times");
    if (c.massEditsClosed < c.massEditsOpened) faults.push_back("the mass edit never closed");
    if (c.massEditsClosed > c.massEditsOpened) faults.push_back("the mass edit closed more often than it was opened");
    if (Cancelled(editor) && result != 0) faults.push_back("answered " + std::to_string(result) + " after the user cancelled");
    return faults;
}

std::vector<std::string> OrdinaryRunFaults(const Editor& editor, int16_t result, const Selection& selection) {
    std::vector<std::string> faults = RunFaults(editor, result);
    const standin::EditorCounts& c = editor.counts;
    if (c.massEditsOpened == 0) faults.push_back("no mass edit opened");
    if (!Cancelled(editor) && c.progressCalls != CellsOf(selection))
        faults.push_back("progress reported for " + std::to_string(c.progressCalls) + " of " +
                         std::to_string(CellsOf(selection)) + " cells");
    if (!Cancelled(editor) && result != 1)
        faults.push_back("answered " + std::to_string(result) + " to a command that ran to its end");
    return faults;
}

void FlagRuleWatch(Editor& editor, StoreChanges& changes) {
    editor.settings.logCalls = true;
    editor.onStore = [&changes](const standin::Cell& cell, const standin::Frame& before, const standin::Frame& after) {
        using namespace standin;
        for (size_t e = 0; e < before.entries.size() && e < after.entries.size(); ++e) {
            const EntryBytes& was = before.entries[e];
            const EntryBytes& now = after.entries[e];
            const int notes = std::clamp<int>(EntryNoteCount(was), 0, kNoteSlots);
            for (size_t k = 0; k < kEntryBytes; ++k) {
                if (was[k] == now[k]) continue;
                uint8_t flagBits = 0;  // the bits of this byte a flag command may change
                if (k >= kEntryFlagsField && k < kEntryFlagsField + 2)
                    flagBits = static_cast<uint8_t>(kEntryNoSpacingBit >> (8 * (k - kEntryFlagsField)));
                const size_t inNotes = k - kEntryFirstNote;
                const bool inNoteSlots = k >= kEntryFirstNote && inNotes < kNoteSlots * kNoteBytes;
                const int slot = inNoteSlots ? static_cast<int>(inNotes / kNoteBytes) : -1;
                const size_t inNote = inNoteSlots ? inNotes % kNoteBytes : 0;
                if (slot >= 0 && slot < notes && inNote >= kNoteFlagsField && inNote < kNoteFlagsField + 4)
                    flagBits = static_cast<uint8_t>((kNoteNoSpacingBit | kNoteNoPlaybackBit) >> (8 * (inNote - kNoteFlagsField)));
                if (((was[k] ^ now[k]) & ~flagBits) == 0) continue;
                const std::string where = CellText(cell) + ", entry " + std::to_string(e) + ": ";
                changes.warnings.push_back(
                    slot >= notes ? where + "note slot " + std::to_string(slot) + " changed, beyond the entry's " +
                                        std::to_string(notes) + " notes"
                                  : where + "byte " + std::to_string(k) + " changed beyond the flag bits");
                break;
            }
        }
    };
}

std::vector<std::string> FlagRuleWarnings(const Editor& editor, int16_t result, const Selection& s, const StoreChanges& changes) {
    std::vector<std::string> warnings = changes.warnings;
    auto warn = [&](const std::string& text) {
        for (const std::string& w : warnings)
            if (w == text) return;
        warnings.push_back(text);
    };
    // The walk's order: measures outer, staves inner, each cell once.
    std::vector<std::pair<int, int>> order;
    if (CellsOf(s) > 0)
        for (int m = s.startMeasure; m <= s.endMeasure && order.size() < 100000; ++m)
            for (int st = s.startStaff; st <= s.endStaff; ++st) order.push_back({m, st});
    size_t progress = 0;
    int lent = 0, cellMeasure = 0, cellStaff = 0;
    std::set<int> asked;
    std::map<std::tuple<int, int, int>, int> loads;
    std::map<int, int> stores;
    for (const standin::ServiceCall& call : editor.calls) {
        if (call.service == "QL_MassEditProgress") {
            if (progress < order.size() && order[progress] != std::make_pair(call.measure, call.staff))
                warn("progress for " + At(call.measure, call.staff) + " where the walk comes to " +
                     At(order[progress].first, order[progress].second));
            else if (progress >= order.size())
                warn("progress for " + At(call.measure, call.staff) + " after the region's last cell");
            ++progress;
            cellMeasure = call.measure;
            cellStaff = call.staff;
            asked.clear();
        } else if (call.service == "QL_GetShowLayer") {
            asked.insert(call.layer);
        } else if (call.service == "QL_LoadTGF") {
            const std::string cell = standin::CellText({call.staff, call.measure, call.layer});
            if (call.frame != 0 && ++lent > 1) warn(cell + ": loaded while another frame was still lent");
            if (asked.count(call.layer) == 0) warn(cell + ": loaded without asking in this cell whether its layer is shown");
            if (call.measure != cellMeasure || call.staff != cellStaff)
                warn(cell + ": loaded in the cell of " + At(cellMeasure, cellStaff) + "'s progress call");
            if (++loads[{call.staff, call.measure, call.layer}] == 2) warn(cell + ": loaded more than once in one walk");
        } else if (call.service == "QL_FreeTGF") {
            if (call.frame != 0) --lent;
        } else if (call.service == "QL_SaveTGF") {
            if (call.frame != 0 && ++stores[call.frame] == 2) warn("a frame stored more than once");
        }
    }
    if (CellsOf(s) == 0) {
        const standin::EditorCounts& c = editor.counts;
        if (c.progressCalls != 0 || c.framesLoaded != 0) warn("an empty region, yet cells visited");
        if (c.massEditsOpened != 1 || c.massEditsClosed != 1 || c.lastEndAbandoned != 0)
            warn("an empty region: the mass edit not opened and closed with 0 once");
        if (result != 1) warn("an empty region answered " + std::to_string(result) + ", not 1");
    }
    return warnings;
}

}  // namespace sim::validate
