#pragma once
// Score input: where a run's or a show's score comes from. A file's format is told from its
// content in one place (DetectScoreFormat), and each format has one reader; the generator
// and the built-in sample need no file. Adding a format is a row in score_input.cpp's table
// of readers and its reader.

#include <cstdint>
#include <string>
#include <vector>

#include "editor/score.h"
#include "sim/input/measure_numbers.h"
#include "sim/input/note_place.h"
#include "sim/input/staff_names.h"

namespace sim {

// Where the score comes from, as the command line says it.
struct ScoreSource {
    std::string scoreFile;  // known by its content; "-" standard input
    bool sample = false;    // the built-in sample, asked for by name: no score is no sample
    uint64_t mostInputMegabytes = 256;  // a larger plain file is refused before it is read
    std::string generate;   // MEASURESxSTAVES
};

// A MusicXML score's document, what the file was where it is compressed, and where each of
// its notes went: what the outputs that go back to the notation are made from.
struct ScoreDocument {
    bool musicxml = false;
    std::string text;
    std::string archive;  // the .mxl file's bytes, where the score came compressed
    std::string archiveMember;
    std::vector<NotePlace> notePlaces;
};

struct LoadedScore {
    standin::Score score;
    std::vector<std::string> warnings;
    std::string summary;            // what the score is, for the report: its name and size
    MeasureNumbers measureNumbers;  // where the score prints other numbers than the count
    ScoreDocument document;
    StaffNames staffNames;          // where the score names its staves
    StaffNames staffAbbreviations;  // and abbreviates them
};

enum class ScoreFormat { kJson, kMusicXml, kCompressedMusicXml };

// The format of a file's bytes, by their content: a ZIP archive is compressed MusicXML, a
// JSON object a JSON score, an XML document whose root is <score-partwise> or
// <score-timewise> MusicXML. Only content that tells nothing (neither JSON nor XML) goes by
// the name: .json, .musicxml, .xml, .mxl. Throws InputError naming what the content is.
ScoreFormat DetectScoreFormat(const std::string& bytes, const std::string& path);

LoadedScore LoadScore(const ScoreSource& source);  // throws InputError

}  // namespace sim
