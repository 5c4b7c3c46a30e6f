// --notation: the MusicXML document engraved by Verovio, every note in its flags' colour:
// the region's measures with one either side, or the whole score.

#include "sim/output/engraver.h"
#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {

void PrepareNotation(const OutputSubject& subject, EngravingJob& job) {
    job.notation = NotationDocument(subject.loaded.document.text, NoteStatesOf(subject), EngravedMeasures(subject));
}

void ProduceNotation(const OutputSubject& subject, const std::string&, OutputSink& sink) {
    const MeasureSpan span = EngravedMeasures(subject);
    std::string caption = subject.caption;
    if (span.first > 1 || span.last < subject.after.measures)
        caption += " (measures " + MeasureName(span.first, subject.loaded.measureNumbers) + " to " +
                   MeasureName(span.last, subject.loaded.measureNumbers) + " engraved)";
    sink.Write(NotationSvg(subject.engraved->pages, NoteStatesOf(subject), caption));
}

}  // namespace sim
