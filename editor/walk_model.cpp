/*
 * Reference form of the region flag walk, working directly on little-endian entry bytes.
 * EntryInSelection decides from the measure and position whether an entry is in range, and
 * ApplyCommand uses it to set or clear the command's bits in the entries of one frame. Tests hold
 * the module's walk to this form.
 */
#include "editor/walk_model.h"

#include <algorithm>

namespace standin::model {

bool EntryInSelection(const Selection& selection, int32_t measure, int32_t position) {
    // Position limits apply only in the first and last measure. With start and end in measure 5,
    // start position 100 and end position 200, positions 100 to 199 pass. The measure is not
    // checked against the range.
    if (measure == selection.startMeasure && position < selection.startPosition) return false;
    if (measure == selection.endMeasure && position >= selection.endPosition) return false;
    return true;
}

// Commands 0 and 2 set bits and 1 and 3 clear them. Commands 0 and 1 act on spacing, 2 and 3 on
// playback. Any other value acts like 3.
bool ApplyCommand(int16_t command, const Selection& selection, int32_t measure, uint8_t* entries, int count) {
    const bool set = command == 0 || command == 2;
    const bool spacing = command == 0 || command == 1;
    const uint32_t noteBit = spacing ? kNoteNoSpacingBit : kNoteNoPlaybackBit;
    bool visited = false;
    for (int k = 0; k < count; ++k) {
        uint8_t* entry = entries + static_cast<size_t>(k) * kEntryBytes;
        const auto position = static_cast<int32_t>(ReadLE(entry + kEntryPositionField, 4));
        if (!EntryInSelection(selection, measure, position)) continue;
        // Only spacing commands touch the entry's own flags. Playback commands change notes alone.
        if (spacing) {
            const uint32_t flags = ReadLE(entry + kEntryFlagsField, 2);
            WriteLE(entry + kEntryFlagsField, 2, set ? flags | kEntryNoSpacingBit : flags & ~uint32_t{kEntryNoSpacingBit});
            visited = true;
        }
        // The count is read as signed, so a stored 0xFFFF becomes -1 and is clamped to 0 notes.
        const int notes = std::clamp<int>(static_cast<int16_t>(ReadLE(entry + kEntryNoteCountField, 2)), 0, kNoteSlots);
        for (int n = 0; n < notes; ++n) {
            uint8_t* flags = entry + kEntryFirstNote + static_cast<size_t>(n) * kNoteBytes + kNoteFlagsField;
            WriteLE(flags, 4, set ? ReadLE(flags, 4) | noteBit : ReadLE(flags, 4) & ~noteBit);
            visited = true;
        }
    }
    // A playback command on in-range entries that have no notes returns false, so the frame is not
    // stored.
    return visited;
}

}  // namespace standin::model
