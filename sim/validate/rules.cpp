#include "sim/validate/rules.h"

#include <map>
#include <set>

#include "editor/record_layout.h"
#include "editor/walk_model.h"
#include "extension/command_table.h"

namespace sim::validate {

using standin::Editor;
using standin::Selection;

// The region's cell count, worked out in 64 bits so that wide spans cannot overflow. For example,
// measures 3 to 5 and staves 2 to 3 give 3 × 2 = 6 cells, and either range reversed gives 0.
int64_t CellsOf(const Selection& s) {
    if (s.startMeasure > s.endMeasure || s.startStaff > s.endStaff) return 0;
    return (int64_t{s.endMeasure} - s.startMeasure + 1) * (int64_t{s.endStaff} - s.startStaff + 1);
}

namespace {

// A cancel shows as a nonzero measure or staff recorded where it happened.
bool Cancelled(const Editor& editor) { return editor.counts.cancelledAtStaff != 0 || editor.counts.cancelledAtMeasure != 0; }

std::string At(int measure, int staff) { return "measure " + std::to_string(measure) + ", staff " + std::to_string(staff); }

}  // namespace

// Starts from the editor's own faults, then adds one per frame still lent. Opening the edit twice
// yields "opened 2 times", and if it was closed only once, also "never closed".
std::vector<std::string> RunFaults(const Editor& editor, int16_t result) {
    std::vector<std::string> faults = editor.faults;
    for (const std::string& cell : editor.OpenLoanCells()) faults.push_back(cell + ": frame never released with QL_FreeTGF");
    const standin::EditorCounts& c = editor.counts;
    if (c.massEditsOpened > 1) faults.push_back("the mass edit opened " + std::to_string(c.massEditsOpened) + " times");
    if (c.massEditsClosed < c.massEditsOpened) faults.push_back("the mass edit never closed");
    if (c.massEditsClosed > c.massEditsOpened) faults.push_back("the mass edit closed more often than it was opened");
    // A cancelled run must answer 0, whatever it did before the cancel.
    if (Cancelled(editor) && result != 0) faults.push_back("answered " + std::to_string(result) + " after the user cancelled");
    return faults;
}

std::vector<std::string> OrdinaryRunFaults(const Editor& editor, int16_t result, const Selection& selection) {
    std::vector<std::string> faults = RunFaults(editor, result);
    const standin::EditorCounts& c = editor.counts;
    if (c.massEditsOpened == 0) faults.push_back("no mass edit opened");
    // Without a cancel, each cell of the region needs exactly one progress call, cells beyond the
    // score included. A cancelled walk stops early, so neither its count nor its answer is judged
    // here.
    if (!Cancelled(editor) && c.progressCalls != CellsOf(selection))
        faults.push_back("progress reported for " + std::to_string(c.progressCalls) + " of " +
                         std::to_string(CellsOf(selection)) + " cells");
    if (!Cancelled(editor) && result != 1)
        faults.push_back("answered " + std::to_string(result) + " to a command that ran to its end");
    return faults;
}

void FlagRuleWatch(Editor& editor, StoreChanges& changes) {
    // FlagRunFaults and FlagRuleWarnings read editor.calls, which is kept only while this is set.
    editor.settings.logCalls = true;
    // The model is later replayed on this copy, not on the score as the run leaves it.
    changes.before = editor.score;
    // Captures `changes` by reference, so it must outlive every store the editor makes.
    editor.onStore = [&changes](const standin::Cell& cell, const standin::Frame& before, const standin::Frame& after) {
        using namespace standin;
        // A later store of the same cell overwrites this one, so only the last frame handed over
        // is kept.
        changes.stored[cell] = after.entries;
        // Only entries present both before and after are compared.
        for (size_t e = 0; e < before.entries.size() && e < after.entries.size(); ++e) {
            const EntryBytes& was = before.entries[e];
            const EntryBytes& now = after.entries[e];
            // The clamp keeps a corrupt note count from widening the note slots that are allowed
            // to change.
            const int notes = std::clamp<int>(EntryNoteCount(was), 0, kNoteSlots);
            for (size_t k = 0; k < kEntryBytes; ++k) {
                if (was[k] == now[k]) continue;
                uint8_t flagBits = 0;  // the bits of this byte a flag command may change
                // Each of the two bytes of the entry's flag field gets its own part of the bit:
                // the first byte the low 8 bits, the second the next 8 bits.
                if (k >= kEntryFlagsField && k < kEntryFlagsField + 2)
                    flagBits = static_cast<uint8_t>(kEntryNoSpacingBit >> (8 * (k - kEntryFlagsField)));
                // For k below the first note this wraps around as a size_t, and the `k >=` test on
                // the next line rejects it.
                const size_t inNotes = k - kEntryFirstNote;
                const bool inNoteSlots = k >= kEntryFirstNote && inNotes < kNoteSlots * kNoteBytes;
                const int slot = inNoteSlots ? static_cast<int>(inNotes / kNoteBytes) : -1;
                const size_t inNote = inNoteSlots ? inNotes % kNoteBytes : 0;
                // Only notes within the entry's count have flag bits a command may change. A
                // changed byte in a slot beyond the count always warns.
                if (slot >= 0 && slot < notes && inNote >= kNoteFlagsField && inNote < kNoteFlagsField + 4)
                    flagBits = static_cast<uint8_t>((kNoteNoSpacingBit | kNoteNoPlaybackBit) >> (8 * (inNote - kNoteFlagsField)));
                // Only the bits that changed outside the allowed mask matter.
                if (((was[k] ^ now[k]) & ~flagBits) == 0) continue;
                const std::string where = CellText(cell) + ", entry " + std::to_string(e) + ": ";
                // Slot is -1 outside the note slots and notes is at least 0, so the "beyond the
                // notes" text appears only for a real slot past the count.
                changes.warnings.push_back(
                    slot >= notes ? where + "note slot " + std::to_string(slot) + " changed, beyond the entry's " +
                                        std::to_string(notes) + " notes"
                                  : where + "byte " + std::to_string(k) + " changed beyond the flag bits");
                // At most one warning per entry: the first offending byte.
                break;
            }
        }
    };
}

namespace {

// The editor's four flag commands, named as the walk's model numbers them: the menu texts
// of the module's command table, whose order the model follows.
const char* FlagCommandName(int command) { return regionflags::extension::CommandTable[command].menuText; }

// What differs first between an entry as handed over and as the command makes it, in the
// command's terms: "note 2: the no-playback bit clear, where Playback OFF sets it".
std::string EntryDifference(const standin::EntryBytes& handed, const standin::EntryBytes& expected, int command) {
    using namespace standin;
    // The reported difference is checked in this order: the entry's no-spacing bit, then each note
    // slot's two bits, then any other byte. An empty text means the entries are equal.
    const char* name = FlagCommandName(command);
    auto bitText = [&](const char* bit, bool setNow, bool setThere) {
        return std::string(": the ") + bit + " bit " + (setNow ? "set" : "clear") + ", where " + name + " leaves it " +
               (setThere ? "set" : "clear");
    };
    const uint32_t entryNow = ReadLE(handed.data() + kEntryFlagsField, 2), entryThere = ReadLE(expected.data() + kEntryFlagsField, 2);
    if ((entryNow ^ entryThere) & kEntryNoSpacingBit)
        return bitText("entry's no-spacing", entryNow & kEntryNoSpacingBit, entryThere & kEntryNoSpacingBit);
    // All slots are read here, not just the entry's counted notes.
    for (int n = 0; n < kNoteSlots; ++n) {
        const size_t at = kEntryFirstNote + static_cast<size_t>(n) * kNoteBytes + kNoteFlagsField;
        const uint32_t now = ReadLE(handed.data() + at, 4), there = ReadLE(expected.data() + at, 4);
        for (const auto& [bit, text] : {std::pair{kNoteNoSpacingBit, "no-spacing"}, std::pair{kNoteNoPlaybackBit, "no-playback"}})
            if ((now ^ there) & bit) return ", note " + std::to_string(n) + bitText(text, now & bit, there & bit);
    }
    for (size_t k = 0; k < kEntryBytes; ++k)
        if (handed[k] != expected[k]) return ": byte " + std::to_string(k) + " changed";
    return "";
}

// The walk's model against the frames handed over; the first difference, if any.
std::string ModelDifference(const Editor& editor, const Selection& s, const StoreChanges& changes, int command) {
    using namespace standin;
    // The expected frames come from the snapshot taken before the run.
    const Score& score = changes.before;
    const int cancelAt = editor.settings.cancelAtProgressCall;
    std::set<Cell> walked;
    std::string difference;
    // The cells of the score the walk comes to, in walk order (model::ForEachCell's); a cell's
    // number in that order tells whether a cancel came first. Cells beyond the score hold no
    // frame, so a region ending at 32767 costs no more than the score.
    const int64_t rowLength = s.endStaff >= s.startStaff ? int64_t{s.endStaff} - s.startStaff + 1 : 0;
    // The loops are clipped to the score's measures and staves. A reversed staff range gives
    // rowLength 0 and skips everything.
    for (int32_t measure = std::max<int32_t>(s.startMeasure, 1); rowLength > 0 && measure <= std::min<int32_t>(s.endMeasure, score.measures);
         ++measure)
        for (int32_t staff = std::max<int32_t>(s.startStaff, 1); staff <= std::min<int32_t>(s.endStaff, score.staves); ++staff) {
            // The cell's 1-based place in walk order over the whole region. For example, with
            // measures 2 to 4 and staves 1 to 3, measure 3 staff 2 is (1 × 3) + 1 + 1 = 5. A cell
            // at or past the cancel's progress call is not expected to be walked.
            const int64_t index = (int64_t{measure} - s.startMeasure) * rowLength + (staff - s.startStaff) + 1;
            // Once a difference is found, the remaining cells are passed over, so the first one
            // stands.
            if (!difference.empty() || (cancelAt > 0 && index >= cancelAt)) continue;
            for (int layer = 0; layer < kLayers && difference.empty(); ++layer) {
                const Cell cell{staff, measure, layer};
                // Layers the editor hides, frames that don't exist and frames the editor refuses
                // to deliver are not expected to be walked.
                if (editor.settings.hiddenLayers[static_cast<size_t>(layer)] || !score.Contains(staff, measure, layer) ||
                    editor.settings.refusedFrames.count(cell) != 0)
                    continue;
                walked.insert(cell);
                const Frame& frame = score.At(staff, measure, layer);
                const int count = std::clamp<int>(FrameEntryCount(frame), 0, static_cast<int>(frame.entries.size()));
                std::vector<EntryBytes> expected = frame.entries;
                // `touched` is the model's verdict that the command meets an entry or note in this
                // frame. `expected` then holds the entries as it leaves them.
                const bool touched = count > 0 && model::ApplyCommand(static_cast<int16_t>(command), s, measure, expected.front().data(), count);
                const auto handed = changes.stored.find(cell);
                auto entry = [&](size_t e) {
                    return CellText(cell) + ", entry " + std::to_string(e) + " at position " + std::to_string(EntryPosition(frame.entries[e]));
                };
                // Handed back exactly when the walk met an entry or note in it, changed or not.
                if (!touched && handed != changes.stored.end())
                    difference = CellText(cell) + ": handed back to the editor, though " + FlagCommandName(command) +
                                 " meets no entry or note of it";
                else if (touched && handed == changes.stored.end() && expected == frame.entries)
                    difference = CellText(cell) + ": never handed back to the editor, though " + FlagCommandName(command) +
                                 " meets entries of it (their bits already as it leaves them)";
                // Entries are compared one by one only when the stored frame has as many entries
                // as expected.
                for (size_t e = 0; e < expected.size() && difference.empty(); ++e) {
                    if (handed == changes.stored.end()) {
                        if (touched && expected[e] != frame.entries[e])
                            difference = entry(e) + ": never handed back to the editor, though " + FlagCommandName(command) + " changes it";
                    } else if (handed->second.size() == expected.size() && handed->second[e] != expected[e]) {
                        difference = entry(e) + EntryDifference(handed->second[e], expected[e], command);
                    }
                }
            }
        }
    // Any stored frame of a cell the walk never reached that differs from the snapshot is
    // reported. Cells outside the score are ignored.
    for (const auto& [cell, entries] : changes.stored) {
        if (!difference.empty()) break;
        const auto& [staff, measure, layer] = cell;
        if (walked.count(cell) == 0 && score.Contains(staff, measure, layer) && entries != score.At(staff, measure, layer).entries)
            difference = CellText(cell) + ": changed, though " + FlagCommandName(command) + " does not come to it";
    }
    return difference;
}

}  // namespace

// Tracks the cell of the latest progress call. Each load must belong to that cell, and the first
// one that doesn't is the only fault reported.
std::vector<std::string> FlagRunFaults(const Editor& editor) {
    std::vector<std::string> faults;
    int cellMeasure = 0, cellStaff = 0;
    bool reported = false;
    for (const standin::ServiceCall& call : editor.calls) {
        if (call.service == "QL_MassEditProgress") {
            cellMeasure = call.measure;
            cellStaff = call.staff;
            reported = true;
        } else if (call.service == "QL_LoadTGF" && (!reported || call.measure != cellMeasure || call.staff != cellStaff)) {
            faults.push_back(standin::CellText({call.staff, call.measure, call.layer}) + ": loaded before its cell's progress call (" +
                             (reported ? "in " + At(cellMeasure, cellStaff) + "'s" : "before any") +
                             "), so that a cancel there would come after the cell was changed");
            break;
        }
    }
    return faults;
}

// The index in the command table whose menu text matches exactly.
int FlagCommandOf(const std::string& menuText) {
    for (int k = 0; k < regionflags::extension::kCommandCount; ++k)
        if (menuText == FlagCommandName(k)) return k;
    return -1;
}

std::vector<std::string> FlagRuleWarnings(const Editor& editor, int16_t result, const Selection& s, const StoreChanges& changes,
                                          int flagCommand) {
    std::vector<std::string> warnings = changes.warnings;
    // The model's first difference is listed after the store watch's warnings.
    if (std::string difference = ModelDifference(editor, s, changes, flagCommand); !difference.empty()) warnings.push_back(difference);
    // Identical texts are listed once.
    auto warn = [&](const std::string& text) {
        for (const std::string& w : warnings)
            if (w == text) return;
        warnings.push_back(text);
    };
    // The walk's order: measures outer, staves inner, each cell once; the k-th cell, counted from 0.
    const int64_t cells = CellsOf(s), rowLength = cells > 0 ? int64_t{s.endStaff} - s.startStaff + 1 : 1;
    // The k-th cell in walk order. For example, with measures 5 to 6 and staves 1 to 3 (rowLength
    // 3), k = 4 gives measure 6, staff 2.
    auto cellAt = [&](int64_t k) {
        return std::make_pair(static_cast<int>(s.startMeasure + k / rowLength), static_cast<int>(s.startStaff + k % rowLength));
    };
    // `lent` counts frames loaded and not yet freed. `asked` holds the layers queried since the
    // last progress call. `loads` is keyed by cell and `stores` by frame.
    int64_t progress = 0;
    int lent = 0;
    std::set<int> asked;
    std::map<std::tuple<int, int, int>, int> loads;
    std::map<int, int> stores;
    for (const standin::ServiceCall& call : editor.calls) {
        if (call.service == "QL_MassEditProgress") {
            // Once the walk has passed the region's last cell, the remaining progress calls can
            // only be surplus.
            if (progress < cells && cellAt(progress) != std::make_pair(call.measure, call.staff))
                warn("progress for " + At(call.measure, call.staff) + " where the walk comes to " +
                     At(cellAt(progress).first, cellAt(progress).second));
            else if (progress >= cells)
                warn("progress for " + At(call.measure, call.staff) + " after the region's last cell");
            ++progress;
            // Layer questions count only within the cell they were asked in.
            asked.clear();
        } else if (call.service == "QL_GetShowLayer") {
            asked.insert(call.layer);
        } else if (call.service == "QL_LoadTGF") {
            const std::string cell = standin::CellText({call.staff, call.measure, call.layer});
            // Loads and frees with frame 0 leave `lent` unchanged.
            if (call.frame != 0 && ++lent > 1) warn(cell + ": loaded while another frame was still lent");
            if (asked.count(call.layer) == 0) warn(cell + ": loaded without asking in this cell whether its layer is shown");
            // The warning fires at exactly the second load, so a cell is named once.
            if (++loads[{call.staff, call.measure, call.layer}] == 2) warn(cell + ": loaded more than once in one walk");
        } else if (call.service == "QL_FreeTGF") {
            if (call.frame != 0) --lent;
        } else if (call.service == "QL_SaveTGF") {
            if (call.frame != 0 && ++stores[call.frame] == 2) warn("a frame stored more than once");
        }
    }
    // An empty region must visit nothing, open and close the edit exactly once without abandoning
    // it, and answer 1.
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
