#pragma once
// The stand-in editor's score: staves x measures x 4 layers of frames, each frame its
// header and its entries, byte for byte as the editor lays them out.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/record_layout.h"

namespace standin {

using EntryBytes = std::array<uint8_t, kEntryBytes>;

struct Frame {
    std::array<uint8_t, kFrameHeaderBytes> header{};
    std::vector<EntryBytes> entries;
};

// A frame's records where they are kept, outside a Score: its header, then its entries.
struct FrameRecords {
    uint8_t* header = nullptr;   // kFrameHeaderBytes
    uint8_t* entries = nullptr;  // count entries of kEntryBytes
    size_t count = 0;
};

// Staves and measures are numbered from 1, as the editor numbers them.
struct Score {
    int staves = 0;
    int measures = 0;
    std::vector<Frame> frames;

    bool Contains(int staff, int measure, int layer) const;
    Frame& At(int staff, int measure, int layer);
    const Frame& At(int staff, int measure, int layer) const;
};

// Where a frame lies in Score::frames: measure by measure, staff by staff, each layer, the
// order a walk of the whole score visits them in.
size_t FrameIndex(const Score& score, int staff, int measure, int layer);

Score MakeScore(int staves, int measures);

// An entry with the given fields; every other byte is filler derived from `seed`, so that
// a stray write anywhere in the entry shows.
EntryBytes MakeEntry(int32_t position, uint16_t flags, const std::vector<uint32_t>& noteFlags, uint32_t seed = 0);
void SetEntries(Frame& frame, std::vector<EntryBytes> entries);

uint16_t EntryFlags(const EntryBytes& entry);
int16_t EntryNoteCount(const EntryBytes& entry);
void SetEntryNoteCount(EntryBytes& entry, int16_t count);
int32_t EntryPosition(const EntryBytes& entry);
uint32_t NoteFlags(const EntryBytes& entry, int note);
int16_t FrameEntryCount(const Frame& frame);
void SetFrameEntryCount(Frame& frame, int16_t count);

// A small score with chords, rests and flags already set in places, in all four layers.
Score SampleScore();

}  // namespace standin
