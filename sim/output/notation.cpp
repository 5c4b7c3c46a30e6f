// --notation: the MusicXML document engraved by Verovio, every note in its flags' colour.

#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {

void ProduceNotation(const OutputSubject& subject, const std::string&, OutputSink& sink) {
    sink.Write(NotationSvg(subject.loaded.document.text, NoteStatesOf(subject), subject.caption));
}

}  // namespace sim
