#pragma once
// MusicXML, plain or compressed (.mxl), partwise or timewise (turned partwise first), read
// into a score: each staff of each part becomes a staff (a part has as many staves as the
// largest staff number it uses), the measures in order, the voices a staff uses its layers
// 0 to 3 in the order they first appear on it (beyond four in a measure, the voices that
// only rest or are not shown join a layer, every note kept), a chord one entry of up to 12
// notes per staff, a rest an entry without notes. Positions are the notes' onsets within
// their measure, backup and forward honoured, time kept across changes of divisions, at
// kPositionsPerQuarter to the quarter note. Durations that cannot be (negative, not a
// number, beyond what a position reaches) are warned of and taken as none; each kind of warning is told
// three times, then counted.

#include <string>
#include <vector>

#include "editor/score.h"
#include "sim/input/note_place.h"
#include "sim/input/staff_names.h"

namespace sim {

inline constexpr int kPositionsPerQuarter = 1024;

struct ImportedScore {
    standin::Score score;
    int parts = 0;
    int entries = 0;
    std::vector<std::string> warnings;  // what could not be mapped, with its part and measure
    std::vector<std::string> measureNumbers;  // as the first part prints them, where they differ from the count
    StaffNames staffNames;  // each staff by its part's name, a part's staves told apart ("Piano, lower")
    StaffNames staffAbbreviations;  // as the part's abbreviation is printed on later systems; empty where none is
    std::vector<std::string> partNames;  // as printed, a name two parts share numbered
    // The document read, and where each of its notes went, in document order: what
    // maps a run's flags back to the notation.
    std::string document;
    std::string archiveMember;  // the score's member, where the file is compressed MusicXML
    std::vector<NotePlace> notePlaces;
};

ImportedScore ImportMusicXml(const std::string& path);  // throws InputError
// A file's bytes, plain or compressed MusicXML; `file` names it in messages.
ImportedScore ImportMusicXmlBytes(const std::string& bytes, const std::string& file);
ImportedScore ImportMusicXmlText(const std::string& text, const std::string& fileName);

}  // namespace sim
