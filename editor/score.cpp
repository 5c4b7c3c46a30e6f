/*
 * Builds and edits in-memory scores whose frame headers and entries are raw byte arrays laid out
 * as record_layout.h says. Every byte no field claims gets seed-derived filler, so a stray write
 * changes something visible. Frames live in one flat vector indexed by FrameIndex, and Score::At
 * checks the bounds before indexing. The accessors read and write little-endian values at fixed
 * offsets. SampleScore assembles a small fixture with other flag bits set around the ones commands
 * should change.
 */
#include "editor/score.h"

#include <stdexcept>

namespace standin {
namespace {

// A deterministic byte from seed and offset: the same pair always gives the same byte, so a
// rebuilt score matches byte for byte.
uint8_t Filler(uint32_t seed, size_t offset) {
    uint32_t x = seed * 2654435761u + static_cast<uint32_t>(offset) * 40503u + 0x9E37u;
    x ^= x >> 13;
    return static_cast<uint8_t>(x * 0x5bd1e995u >> 24);
}

}  // namespace

// Staves and measures count from 1, layers from 0, and nothing is checked here. With 2 staves,
// staff 2, measure 3, layer 1 gives ((3-1)*2 + (2-1))*4 + 1 = 21.
size_t FrameIndex(const Score& score, int staff, int measure, int layer) {
    return (static_cast<size_t>(measure - 1) * static_cast<size_t>(score.staves) + static_cast<size_t>(staff - 1)) * kLayers +
           static_cast<size_t>(layer);
}

bool Score::Contains(int staff, int measure, int layer) const {
    return staff >= 1 && staff <= staves && measure >= 1 && measure <= measures && layer >= 0 && layer < kLayers;
}

Frame& Score::At(int staff, int measure, int layer) {
    if (!Contains(staff, measure, layer)) throw std::out_of_range("no such frame in the score");
    return frames[FrameIndex(*this, staff, measure, layer)];
}

const Frame& Score::At(int staff, int measure, int layer) const {
    // Reuses the checking overload; the cast only lets it be called, and nothing is written
    // through it.
    return const_cast<Score&>(*this).At(staff, measure, layer);
}

Score MakeScore(int staves, int measures) {
    Score score;
    score.staves = staves;
    score.measures = measures;
    // Zero staves or measures give an empty score.
    score.frames.resize(static_cast<size_t>(staves) * measures * kLayers);
    uint32_t seed = 1;
    for (Frame& frame : score.frames) {
        // Filler comes first; the entries field and the count are then zeroed, so a new frame
        // points at no entries and counts 0.
        for (size_t k = 0; k < kFrameHeaderBytes; ++k) frame.header[k] = Filler(seed, k);
        // Advanced once per frame, so each frame's header filler comes from its own seed.
        ++seed;
        WriteLE(frame.header.data() + kFrameEntriesField, 4, 0);
        SetFrameEntryCount(frame, 0);
    }
    return score;
}

EntryBytes MakeEntry(int32_t position, uint16_t flags, const std::vector<uint32_t>& noteFlags, uint32_t seed) {
    // A 13th note would end at offset 146 and overwrite the position at kEntryPositionField, since
    // the 12 note slots end exactly there.
    if (noteFlags.size() > kNoteSlots) throw std::invalid_argument("an entry holds at most 12 notes");
    EntryBytes entry;
    // Filler covers the whole entry; the fields below then overwrite their bytes, and unused note
    // slots keep filler.
    for (size_t k = 0; k < kEntryBytes; ++k) entry[k] = Filler(seed + 7, k);
    WriteLE(entry.data() + kEntryFlagsField, 2, flags);
    WriteLE(entry.data() + kEntryNoteCountField, 2, static_cast<uint32_t>(noteFlags.size()));
    WriteLE(entry.data() + kEntryPositionField, 4, static_cast<uint32_t>(position));
    for (size_t n = 0; n < noteFlags.size(); ++n)
        WriteLE(entry.data() + kEntryFirstNote + n * kNoteBytes + kNoteFlagsField, 4, noteFlags[n]);
    return entry;
}

void SetEntries(Frame& frame, std::vector<EntryBytes> entries) {
    frame.entries = std::move(entries);
    // Keeps the header's count in step with the vector it describes.
    SetFrameEntryCount(frame, static_cast<int16_t>(frame.entries.size()));
}

uint16_t EntryFlags(const EntryBytes& entry) {
    return static_cast<uint16_t>(ReadLE(entry.data() + kEntryFlagsField, 2));
}
int16_t EntryNoteCount(const EntryBytes& entry) {
    return static_cast<int16_t>(ReadLE(entry.data() + kEntryNoteCountField, 2));
}
// Only the count changes; the note records stay as they are, so raising it exposes filler as
// notes.
void SetEntryNoteCount(EntryBytes& entry, int16_t count) {
    WriteLE(entry.data() + kEntryNoteCountField, 2, static_cast<uint16_t>(count));
}
int32_t EntryPosition(const EntryBytes& entry) {
    return static_cast<int32_t>(ReadLE(entry.data() + kEntryPositionField, 4));
}
// note is not checked against the entry's count.
uint32_t NoteFlags(const EntryBytes& entry, int note) {
    return ReadLE(entry.data() + kEntryFirstNote + static_cast<size_t>(note) * kNoteBytes + kNoteFlagsField, 4);
}
int16_t FrameEntryCount(const Frame& frame) {
    return static_cast<int16_t>(ReadLE(frame.header.data() + kFrameEntryCountField, 2));
}
void SetFrameEntryCount(Frame& frame, int16_t count) {
    WriteLE(frame.header.data() + kFrameEntryCountField, 2, static_cast<uint16_t>(count));
}

Score SampleScore() {
    // Two staves, four measures of 1024 units each. Other flag bits are set throughout so
    // that a command touching more than its own bit would show.
    constexpr uint16_t kOtherEntryBits = 0x0105;
    constexpr uint32_t kOtherNoteBits = 0x00010040;
    Score score = MakeScore(2, 4);
    // Incremented for each entry, so no two entries in the sample share filler seeds.
    uint32_t seed = 100;
    for (int measure = 1; measure <= score.measures; ++measure) {
        for (int staff = 1; staff <= score.staves; ++staff) {
            // Layer 0 holds, at positions 0 to 768: a single note; a chord with one note flagged
            // no-playback; a rest flagged no-spacing; and a chord with one note flagged no-spacing
            // and one with no flags at all.
            SetEntries(score.At(staff, measure, 0),
                       {MakeEntry(0, kOtherEntryBits, {kOtherNoteBits}, seed++),
                        MakeEntry(256, kOtherEntryBits, {kOtherNoteBits, kOtherNoteBits | kNoteNoPlaybackBit}, seed++),
                        MakeEntry(512, kOtherEntryBits | kEntryNoSpacingBit, {}, seed++),
                        MakeEntry(768, kOtherEntryBits, {kOtherNoteBits, kNoteNoSpacingBit, 0}, seed++)});
            // Layer 1 sets no other bits, only a no-playback note; layers 2 and 3 stay empty.
            SetEntries(score.At(staff, measure, 1),
                       {MakeEntry(0, 0, {0, 0}, seed++), MakeEntry(512, 0, {kNoteNoPlaybackBit}, seed++)});
        }
    }
    return score;
}

}  // namespace standin
