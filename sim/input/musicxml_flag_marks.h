#pragma once
// How a note's flags are marked in a MusicXML document, in attributes of <note> the format
// itself defines, so that other programs honour them: no playback as dynamics="0" (played
// at 0 % of forte, which Verovio's MIDI and other players render silent), no spacing as
// print-spacing="no" (which the format honours only for a note not printed). The importer
// reads them back as flags and --musicxml-out writes them, so commands chain on MusicXML.
// A rest carries its entry's no-spacing flag.

#include <cstdlib>
#include <pugixml.hpp>
#include <string_view>

namespace sim {

struct FlagMark {
    const char* attribute;
    const char* value;  // as written
};

inline constexpr FlagMark kNoPlaybackMark{"dynamics", "0"};
inline constexpr FlagMark kNoSpacingMark{"print-spacing", "no"};

// Whether an attribute's value says the flag: dynamics of 0 however written ("0.0"), print-spacing "no".
inline bool MarkSays(const FlagMark& mark, std::string_view value) {
    if (std::string_view(mark.attribute) != kNoPlaybackMark.attribute) return value == mark.value;
    const std::string text(value);
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && number == 0;
}

inline bool Marked(const pugi::xml_node& note, const FlagMark& mark) {
    const pugi::xml_attribute attribute = note.attribute(mark.attribute);
    return attribute && MarkSays(mark, attribute.value());
}

}  // namespace sim
