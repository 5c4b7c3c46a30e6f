// --musicxml-out: the MusicXML document with its notes' flags marked and the changed notes
// coloured (unless --without-colours); compressed (.mxl) where the file's name says so, the other members of a
// compressed score kept.

#include "sim/input/musicxml_archive.h"
#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {
namespace {

}  // namespace

void ProduceColouredMusicXml(const OutputSubject& subject, const std::string& path, OutputSink& sink) {
    const ScoreDocument& document = subject.loaded.document;
    std::string text = MarkedMusicXml(document.text, NoteStatesOf(subject), !subject.withoutColours);
    if (NameEndsWith(path, ".mxl"))
        text = ArchiveWithScore(document.archive, document.archive.empty() ? "score.musicxml" : document.archiveMember, text);
    sink.Write(text);
}

}  // namespace sim
