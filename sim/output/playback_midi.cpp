// --midi: the document's playback after the run, played by Verovio, the silent notes
// silent: the region's measures with one either side, or the whole score.

#include "sim/output/engraver.h"
#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {

void PreparePlayback(const OutputSubject& subject, EngravingJob& job) {
    job.playback = PlaybackDocument(subject.loaded.document.text, NoteStatesOf(subject), EngravedMeasures(subject));
}

void ProducePlaybackMidi(const OutputSubject& subject, const std::string&, OutputSink& sink) { sink.Write(subject.engraved->midi); }

}  // namespace sim
