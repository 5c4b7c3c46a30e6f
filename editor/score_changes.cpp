/*
 * Sorts the differences between two scores of the same size into flag changes and a count of other
 * changed bytes. CompareScores hands each pair of frames to CompareFrames. CompareFrames counts
 * changed header bytes and passes each pair of entries to CompareEntries. CompareEntries records
 * one FlagChange for the entry's own flags and one for each note slot whose flags changed.
 */
#include "editor/score_changes.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace standin {
namespace {

// The bytes of an entry that hold its own flags or a note's: every other byte is the editor's.
constexpr std::array<bool, kEntryBytes> kFlagBytes = [] {
    std::array<bool, kEntryBytes> flags{};
    // An entry's own flags take two bytes, and each note slot's flags take four, at the same
    // offset within every slot.
    flags[kEntryFlagsField] = flags[kEntryFlagsField + 1] = true;
    for (int n = 0; n < kNoteSlots; ++n)
        for (size_t b = 0; b < 4; ++b) flags[kEntryFirstNote + static_cast<size_t>(n) * kNoteBytes + kNoteFlagsField + b] = true;
    return flags;
}();

void CompareEntries(const EntryBytes& was, const EntryBytes& now, FlagChange where, ScoreChanges& changes) {
    if (was == now) return;
    // A note of -1 marks the entry's own flags, which DescribeChange prints with four hex digits
    // instead of eight.
    if (EntryFlags(was) != EntryFlags(now)) {
        where.note = -1;
        where.before = EntryFlags(was);
        where.after = EntryFlags(now);
        changes.flags.push_back(where);
    }
    for (int n = 0; n < kNoteSlots; ++n) {
        const size_t at = kEntryFirstNote + static_cast<size_t>(n) * kNoteBytes + kNoteFlagsField;
        if (std::memcmp(was.data() + at, now.data() + at, 4) == 0) continue;
        where.note = n;
        where.before = ReadLE(was.data() + at, 4);
        where.after = ReadLE(now.data() + at, 4);
        changes.flags.push_back(where);
    }
    // Flag bytes are already reported as changes above, so only bytes outside them add to
    // otherBytes. E.g. two changed bytes in a note's flags and one elsewhere give one change and
    // one other byte.
    for (size_t k = 0; k < kEntryBytes; ++k)
        if (was[k] != now[k] && !kFlagBytes[k]) ++changes.otherBytes;
}

}  // namespace

void CompareFrames(const Frame& was, const Frame& now, FlagChange where, ScoreChanges& changes) {
    for (size_t k = 0; k < kFrameHeaderBytes; ++k)
        if (was.header[k] != now.header[k]) ++changes.otherBytes;
    // Frames whose entry counts differ cannot be paired entry by entry, so they count as one other
    // byte and their entries are skipped.
    if (was.entries.size() != now.entries.size()) {
        ++changes.otherBytes;
        return;
    }
    for (size_t e = 0; e < was.entries.size(); ++e) {
        where.entry = static_cast<int>(e);
        CompareEntries(was.entries[e], now.entries[e], where, changes);
    }
}

ScoreChanges CompareScores(const Score& before, const Score& after) {
    ScoreChanges changes;
    // Scores of different size report a single other byte and no flag changes.
    if (before.staves != after.staves || before.measures != after.measures) {
        changes.otherBytes = 1;
        return changes;
    }
    // Staves and measures count from 1, layers from 0.
    for (int measure = 1; measure <= before.measures; ++measure)
        for (int staff = 1; staff <= before.staves; ++staff)
            for (int layer = 0; layer < kLayers; ++layer)
                CompareFrames(before.At(staff, measure, layer), after.At(staff, measure, layer),
                              FlagChange{staff, measure, layer, 0, -1, 0, 0}, changes);
    return changes;
}

// E.g. entry flags going from 0x10 to 0x30 in measure 3, staff 1, layer 0, entry 2 read "measure 3
// staff 1 layer 0 entry 2: entry flags 0x0010 -> 0x0030".
std::string DescribeChange(const FlagChange& c) {
    char text[160];
    if (c.note < 0)
        std::snprintf(text, sizeof text, "measure %d staff %d layer %d entry %d: entry flags 0x%04X -> 0x%04X",
                      c.measure, c.staff, c.layer, c.entry, c.before, c.after);
    else
        std::snprintf(text, sizeof text, "measure %d staff %d layer %d entry %d note %d: flags 0x%08X -> 0x%08X",
                      c.measure, c.staff, c.layer, c.entry, c.note, c.before, c.after);
    return text;
}

}  // namespace standin
