// --notation: the MusicXML document engraved by Verovio, every note in its flags' colour:
// the region's measures with one either side, or the whole score; one SVG picture (a
// picture a page each, NAME-1.svg ..., where one would be taller than viewers open), or a
// PDF of a page each where the file's name ends in .pdf.

#include <sys/stat.h>

#include <cerrno>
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

constexpr long kMostPictureHeight = 32767;  // what viewers and converters open in one picture

std::string CaptionOf(const OutputSubject& subject) {
    const MeasureSpan span = EngravedMeasures(subject);
    std::string caption = subject.caption;
    if (span.first > 1 || span.last < subject.after.measures)
        caption += " (measures " + MeasureName(span.first, subject.loaded.measureNumbers) + " to " +
                   MeasureName(span.last, subject.loaded.measureNumbers) + " engraved)";
    return caption;
}

const std::string& JoinedPicture(const OutputSubject& subject) {
    if (!subject.notationPicture)
        subject.notationPicture = NotationPictures(subject.engraved->pages, NoteStatesOf(subject), CaptionOf(subject), false).front();
    return *subject.notationPicture;
}

long HeightOf(const std::string& picture) {
    const size_t at = picture.find(" height=\"");
    return at == std::string::npos ? 0 : std::strtol(picture.c_str() + at + 9, nullptr, 10);
}

// Whether an SVG output may become several files: a file's name (new, or a regular file's),
// never a descriptor, device or FIFO, which take one stream.
bool MayBePages(const std::string& path) {
    struct stat status {};
    return NameEndsWith(path, ".svg") && NamedDescriptor(path) < 0 &&
           (stat(path.c_str(), &status) == 0 ? S_ISREG(status.st_mode) : errno == ENOENT);
}

}  // namespace

std::vector<std::string> NotationPages(const OutputSubject& subject, const std::string& path) {
    if (!MayBePages(path) || subject.engraved->pages.size() < 2 || HeightOf(JoinedPicture(subject)) <= kMostPictureHeight) return {};
    return NotationPictures(subject.engraved->pages, NoteStatesOf(subject), CaptionOf(subject), true);
}

void ProduceNotation(const OutputSubject& subject, const std::string& path, OutputSink& sink) {
    if (NameEndsWith(path, ".pdf"))
        return sink.Write(PagesAsPdf(NotationPictures(subject.engraved->pages, NoteStatesOf(subject), CaptionOf(subject), true)));
    // One picture of every page where it fits what viewers open; a file's name takes a
    // picture a page each instead (NotationPages), a stream cannot.
    const std::string& picture = JoinedPicture(subject);
    const long height = HeightOf(picture);
    if (height > kMostPictureHeight)
        throw InputError("the notation is " + std::to_string(subject.engraved->pages.size()) + " pages, " + std::to_string(height) +
                         " pixels tall, more than the " + std::to_string(kMostPictureHeight) +
                         " viewers and converters open in one picture, and " + path +
                         " takes one picture: name a .svg file for a picture a page each, or a .pdf file" +
                         (subject.wholeScore ? ", or engrave the region's measures alone (without --whole-score)" : ""));
    sink.Write(picture);
}

}  // namespace sim
