// --midi: the document's playback after the run, played by Verovio, the silent notes
// silent: the region's measures with one either side, or the whole score.

#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {

void ProducePlaybackMidi(const OutputSubject& subject, const std::string&, OutputSink& sink) {
    sink.Write(PlaybackMidi(subject.loaded.document.text, NoteStatesOf(subject), EngravedMeasures(subject)));
}

}  // namespace sim
