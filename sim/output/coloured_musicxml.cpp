// --musicxml-out: the MusicXML document with its notes' flags marked and the changed notes
// coloured; compressed (.mxl) where the file's name says so, the other members of a
// compressed score kept.

#include <algorithm>
#include <cctype>

#include "sim/input/musicxml_archive.h"
#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {
namespace {

bool Compressed(const std::string& path) {
    return path.size() >= 4 && std::equal(path.end() - 4, path.end(), ".mxl", [](char a, char b) { return std::tolower(a) == b; });
}

}  // namespace

void ProduceColouredMusicXml(const OutputSubject& subject, const std::string& path, OutputSink& sink) {
    const ScoreDocument& document = subject.loaded.document;
    std::string text = MarkedMusicXml(document.text, NoteStatesOf(subject));
    if (Compressed(path))
        text = ArchiveWithScore(document.archive, document.archive.empty() ? "score.musicxml" : document.archiveMember, text);
    sink.Write(text);
}

}  // namespace sim
