// --trace: every call the plug-in made of the editor during the run, a line each as the
// validator's trace writes them, a call that broke one of the editor's rules marked ">> "
// with the rule; the plug-in's own texts in the calls escaped.

#include "sim/common/printable_text.h"
#include "sim/output/outputs.h"
#include "sim/output/producers.h"

namespace sim {

void ProduceCallTrace(const OutputSubject& subject, const std::string&, OutputSink& sink) {
    if (subject.report == nullptr) return;
    for (const standin::ServiceCall& call : subject.report->calls)
        sink.Write((call.broke.empty() ? "   " : ">> ") + PrintableText(call.text) +
                   (call.broke.empty() ? "" : "   (" + PrintableText(call.broke) + ")") + "\n");
}

}  // namespace sim
