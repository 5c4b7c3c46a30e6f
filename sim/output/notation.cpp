// --notation: the MusicXML document engraved by Verovio, every note in its flags' colour:
// the region's measures with one either side, or the whole score; one SVG picture, or a PDF
// of a page each where the file's name ends in .pdf.

#include <cstdlib>

#include "sim/common/input_error.h"
#include "sim/common/user_files.h"
#include "sim/output/engraver.h"
#include "sim/output/pdf_pages.h"
#include "sim/output/outputs.h"
#include "sim/output/producers.h"
#include "sim/output/score_notation.h"

namespace sim {

void PrepareNotation(const OutputSubject& subject, EngravingJob& job) {
    job.notation = NotationDocument(subject.loaded.document.text, NoteStatesOf(subject), EngravedMeasures(subject));
}

namespace {

constexpr long kMostPictureHeight = 32767;

}  // namespace

void ProduceNotation(const OutputSubject& subject, const std::string& path, OutputSink& sink) {
    const MeasureSpan span = EngravedMeasures(subject);
    std::string caption = subject.caption;
    if (span.first > 1 || span.last < subject.after.measures)
        caption += " (measures " + MeasureName(span.first, subject.loaded.measureNumbers) + " to " +
                   MeasureName(span.last, subject.loaded.measureNumbers) + " engraved)";
    const bool pdf = NameEndsWith(path, ".pdf");
    const std::vector<std::string> pictures = NotationPictures(subject.engraved->pages, NoteStatesOf(subject), caption, pdf);
    if (pdf) return sink.Write(PagesAsPdf(pictures));
    // One picture of every page: within what viewers and converters open (32,767 pixels).
    const std::string& picture = pictures.front();
    const size_t at = picture.find(" height=\"");
    const long height = at == std::string::npos ? 0 : std::strtol(picture.c_str() + at + 9, nullptr, 10);
    if (height > kMostPictureHeight)
        throw InputError("the notation is " + std::to_string(subject.engraved->pages.size()) + " pages, " + std::to_string(height) +
                         " pixels tall, more than the " + std::to_string(kMostPictureHeight) +
                         " viewers and converters open in one picture: name a .pdf file for a page each" +
                         (subject.wholeScore ? ", or engrave the region's measures alone (without --whole-score)" : ""));
    sink.Write(picture);
}

}  // namespace sim
