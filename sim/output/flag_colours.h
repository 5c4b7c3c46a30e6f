#pragma once
// The colours that say what a command left on a note, the same in every picture quorla-sim
// draws (the schematic and the engraved notation) and in the MusicXML it writes.

#include <cstdint>

#include "editor/record_layout.h"

namespace sim {

inline constexpr const char* kPlainColour = "#222222";
inline constexpr const char* kNoPlaybackColour = "#1f77b4";
inline constexpr const char* kNoSpacingColour = "#ff7f0e";
inline constexpr const char* kBothColour = "#9467bd";
inline constexpr const char* kRestColour = "#9a9a9a";
inline constexpr const char* kChangedColour = "#d62728";  // rings round what the command changed; flags cleared
inline constexpr const char* kRegionColour = "#fff1a8";

inline const char* StateColour(bool noPlayback, bool noSpacing) {
    if (noPlayback && noSpacing) return kBothColour;
    if (noPlayback) return kNoPlaybackColour;
    if (noSpacing) return kNoSpacingColour;
    return kPlainColour;
}

inline const char* NoteColour(uint32_t noteFlags) {
    return StateColour((noteFlags & standin::kNoteNoPlaybackBit) != 0, (noteFlags & standin::kNoteNoSpacingBit) != 0);
}

}  // namespace sim
