// --svg: the schematic of the score's flags, with what the run changed marked.

#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_svg.h"

namespace sim {

void ProduceFlagsPicture(const OutputSubject& subject, const std::string&, OutputSink& sink) {
    sink.Write(ScoreSvg(subject.after, subject.report, subject.loaded.measureNumbers, subject.loaded.staffNames));
}

}  // namespace sim
