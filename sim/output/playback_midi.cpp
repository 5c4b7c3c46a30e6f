// --midi: the document's playback after the run, played by Verovio, the silent notes left out.

#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {

void ProducePlaybackMidi(const OutputSubject& subject, const std::string&, OutputSink& sink) {
    sink.Write(PlaybackMidi(subject.loaded.document.text, NoteStatesOf(subject)));
}

}  // namespace sim
