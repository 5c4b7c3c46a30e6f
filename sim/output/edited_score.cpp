// --out: the score as the run left it, in the project's JSON format, written as it is serialised.

#include "sim/input/score_json.h"
#include "sim/output/outputs.h"
#include "sim/output/producers.h"

namespace sim {

void ProduceEditedScore(const OutputSubject& subject, const std::string&, OutputSink& sink) {
    WriteScoreJson(subject.after, sink, subject.loaded.measureNumbers);
}

}  // namespace sim
