/*
 * Checks, writes and reports every output a run or a show asks for, one row of kOutputs each.
 * CheckOutputs refuses bad requests before the run. WriteOutputs has each asked-for output with a
 * prepare step add to one EngravingJob, starts Verovio once, then hands each output to one
 * FileTransaction, as a file a page each or a single file. The OutputSubject's mutable caches
 * (note states, the engraving, the joined picture) are filled on first use and shared by every
 * output of the run. ReportOutputs then tells where each landed.
 */
#include "sim/output/outputs.h"

#include <unistd.h>

#include <algorithm>

#include "sim/common/input_error.h"
#include "sim/common/printable_text.h"
#include "sim/common/user_files.h"
#include "sim/common/xml_memory.h"
#include "sim/output/engraver.h"
#include "sim/output/producers.h"

namespace sim {

// The rows' order is the index order of OutputPaths and OutputFiles. Only --notation and --midi
// have a prepare step, so both share one Verovio start, and only --notation can be written a page
// each.
const std::array<Output, kOutputCount> kOutputs = {{
    {"--out", "write the edited score here, as JSON (- for standard output)", nullptr, OutputNeeds::kAnyScore, false,
     ProduceEditedScore, nullptr, "the edited score", "written", ".json", nullptr},
    {"--svg", "draw what the command changed here, as SVG (- for standard output)", "draw the score's flags here, as SVG",
     OutputNeeds::kAnyScore, true, ProduceFlagsPicture, nullptr, "a picture of the flags", "picture", ".svg", nullptr},
    {"--notation", "a MusicXML score engraved as notation, its notes coloured by their flags, as SVG",
     "a MusicXML score engraved as notation, its notes coloured by their flags, as SVG", OutputNeeds::kEngraver, false,
     ProduceNotation, PrepareNotation, "the notation, coloured by flags", "notation", ".svg .pdf", NotationPages},
    {"--musicxml-out", "the MusicXML score with its notes' flags marked and the notes the command changed coloured (.mxl: compressed)",
     "the MusicXML score with its notes' flags marked as read (.mxl: compressed)", OutputNeeds::kMusicXml, false, ProduceColouredMusicXml, nullptr, "the MusicXML, its flags marked and changed notes coloured",
     "musicxml", ".musicxml .xml .mxl", nullptr},
    {"--midi", "the MusicXML score's playback after the command, as a MIDI file", "the MusicXML score's playback as it stands, as a MIDI file",
     OutputNeeds::kEngraver, false,
     ProducePlaybackMidi, PreparePlayback, "the playback", "midi", ".mid .midi", nullptr},
    {"--trace", "write every call the plug-in made of the editor here, a line each, a call that broke a rule marked >> (a .so's run)",
     nullptr, OutputNeeds::kCallLog, false, ProduceCallTrace, nullptr, "the trace of the plug-in's calls", "trace", ".trace .txt", nullptr},
}};

namespace {

// "--out old.json, --svg old.svg": the outputs asked for, for a message.
std::string Asked(const OutputPaths& paths) {
    // Empty only when no output was asked for; WriteOutputs returns early on that.
    std::string text;
    for (size_t k = 0; k < kOutputCount; ++k)
        if (!paths[k].empty()) text += (text.empty() ? "" : ", ") + std::string(kOutputs[k].option) + " " + paths[k];
    return text;
}

// What a run that wrote none of its outputs left: each asked for, and of those the files
// there before, as they were (a name nothing was at is not said to be kept).
std::string NoneWritten(const OutputPaths& paths) {
    std::string kept;
    for (const std::string& path : paths)
        if (!path.empty() && path != "-" && access(path.c_str(), F_OK) == 0) kept += (kept.empty() ? "" : ", ") + path;
    return "none of the outputs was written: " + Asked(paths) + (kept.empty() ? "" : "; left as they were: " + kept);
}

}  // namespace

MeasureSpan EngravedMeasures(const OutputSubject& subject) {
    // A default MeasureSpan where the whole score is asked for or there is no report (show).
    if (subject.wholeScore || subject.report == nullptr) return {};
    const standin::Selection& region = subject.report->region;
    // One measure of context either side, clamped to the score: a region of measures 1 to 3 in a
    // 10-measure score gives 1 to 4, and 5 to 10 gives 4 to 10.
    return {std::max(1, region.startMeasure - 1), std::min(subject.after.measures, region.endMeasure + 1)};
}

const std::vector<NoteState>& NoteStatesOf(const OutputSubject& subject) {
    // Made on the first call and kept in the mutable cache, so every output reads the same states;
    // a show passes no region.
    if (!subject.states)
        subject.states = NoteStates(subject.loaded.document.notePlaces, subject.before, subject.after,
                                    subject.report != nullptr ? &subject.report->region : nullptr);
    return *subject.states;
}

namespace {

// The endings of formats no output writes, beside those the outputs write: a name that ends
// so asks for a file none of them makes.
constexpr const char* kOtherFormats = ".png .jpg .jpeg .gif .webp .bmp .tif .tiff .eps .ps .wav .mp3 .ogg .flac .html";

std::vector<std::string> Endings(const char* list) {
    std::vector<std::string> endings;
    std::string text = list;
    for (size_t at = 0; at < text.size();) {
        // Where no space follows, find gives npos and min turns it into the end of the text, so
        // the last ending is taken too.
        const size_t end = std::min(text.find(' ', at), text.size());
        // Skips the empty piece between two spaces in a row; ".mid .midi" gives ".mid" and
        // ".midi".
        if (end > at) endings.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return endings;
}

// The ending of another format `path` has for `output`, or empty.
std::string ForeignEnding(const Output& output, const std::string& path) {
    // Every output's own endings join the list, so a file named for one output's format is caught
    // when given to another.
    std::vector<std::string> known = Endings(kOtherFormats);
    for (const Output& other : kOutputs)
        for (const std::string& ending : Endings(other.takes)) known.push_back(ending);
    const std::vector<std::string> own = Endings(output.takes);
    for (const std::string& ending : known)
        if (NameEndsWith(path, ending) && std::none_of(own.begin(), own.end(), [&](const std::string& o) { return NameEndsWith(path, o); }))
            return ending;
    return "";
}

}  // namespace

void CheckOutputs(const OutputPaths& paths, const LoadedScore& loaded) {
    // Checks run in this order, so a handed-in descriptor is refused before any name is compared.
    for (const std::string& path : paths)
        if (!path.empty()) RefuseUnhandedDescriptor(path);
    // Each pair of outputs is compared once, k before j, so the message names them in table order.
    for (size_t k = 0; k < kOutputCount; ++k)
        for (size_t j = k + 1; j < kOutputCount; ++j)
            if (!paths[k].empty() && !paths[j].empty() && SameDestination(paths[k], paths[j]))
                throw InputError(std::string(kOutputs[k].option) + " " + paths[k] + " and " + kOutputs[j].option + " " + paths[j] +
                                 " are one destination; each output needs its own");
    for (size_t k = 0; k < kOutputCount; ++k)
        if (const std::string ending = paths[k].empty() ? "" : ForeignEnding(kOutputs[k], paths[k]); !ending.empty()) {
            std::string takes;
            for (const std::string& own : Endings(kOutputs[k].takes)) takes += (takes.empty() ? "" : " or ") + own;
            throw InputError(std::string(kOutputs[k].option) + " " + paths[k] + ": " + kOutputs[k].option + " writes " + takes + ", not " +
                             ending + "; name the file so");
        }
    for (size_t k = 0; k < kOutputCount; ++k) {
        const Output& output = kOutputs[k];
        // kAnyScore and kCallLog outputs work from any score, so they need neither MusicXML nor
        // Verovio.
        if (paths[k].empty() || output.needs == OutputNeeds::kAnyScore || output.needs == OutputNeeds::kCallLog) continue;
        if (!loaded.document.musicxml)
            throw InputError(std::string(output.option) + " needs a MusicXML score, whose notes have pitches; " + loaded.summary +
                             " has none (--svg draws the flags of any score)");
        if (output.needs != OutputNeeds::kEngraver) continue;
        // EngraverMissing gives the install advice as text; empty means Node.js and Verovio are
        // present.
        if (const std::string missing = EngraverMissing(output.option); !missing.empty()) throw InputError(missing);
    }
}

bool NeedsScoreBefore(const OutputPaths& paths) {
    for (size_t k = 0; k < kOutputCount; ++k)
        if (!paths[k].empty() && (kOutputs[k].needs == OutputNeeds::kMusicXml || kOutputs[k].needs == OutputNeeds::kEngraver)) return true;
    return false;
}

bool NeedsCallsKept(const OutputPaths& paths) {
    for (size_t k = 0; k < kOutputCount; ++k)
        if (!paths[k].empty() && kOutputs[k].needs == OutputNeeds::kCallLog) return true;
    return false;
}

bool NeedsChangesKept(const OutputPaths& paths) {
    for (size_t k = 0; k < kOutputCount; ++k)
        if (!paths[k].empty() && kOutputs[k].marksChanges) return true;
    return false;
}

std::string PageFileName(const std::string& path, size_t page) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    // The dot counts only after the last slash: "out/whole.svg" page 2 gives "out/whole-2.svg",
    // while "a.b/whole" gives "a.b/whole-2", the number put at the end.
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    return path.substr(0, at) + "-" + std::to_string(page) + path.substr(at);
}

OutputFiles WriteOutputs(const OutputPaths& paths, const OutputSubject& subject) {
    OutputFiles files;
    // Nothing asked: no transaction, and no file is touched.
    if (Asked(paths).empty()) return files;
    FileTransaction transaction;
    try {
        // Verovio started once for every output it makes.
        EngravingJob job;
        bool engraves = false;
        for (size_t k = 0; k < kOutputCount; ++k)
            if (!paths[k].empty() && kOutputs[k].prepare != nullptr) kOutputs[k].prepare(subject, job), engraves = true;
        // Verovio starts only when an output asked for filled the job; producers then read
        // subject.engraved.
        if (engraves) subject.engraved = Engrave(job);
        for (size_t k = 0; k < kOutputCount; ++k) {
            if (paths[k].empty()) continue;
            // A non-empty list means the output is split into pages (NotationPages decides); the
            // plain name itself is then not written.
            const std::vector<std::string> pages = kOutputs[k].pages != nullptr ? kOutputs[k].pages(subject, paths[k]) : std::vector<std::string>{};
            for (size_t page = 0; page < pages.size(); ++page) {
                files[k].push_back(PageFileName(paths[k], page + 1));
                transaction.Add(files[k].back(), [&](OutputSink& sink) { sink.Write(pages[page]); });
            }
            if (!pages.empty()) continue;
            files[k].push_back(paths[k]);
            transaction.Add(paths[k], [&](OutputSink& sink) {
                kOutputs[k].produce(subject, paths[k], sink);
                // Producers build XML; running out of memory there must fail this file inside the
                // transaction, not leave a truncated one.
                ThrowIfXmlLackedMemory();  // before the file counts as made
            });
        }
        // A signal that arrived while files were made stops here, before anything is put in place.
        transaction.StopIfAsked();
    } catch (Stopped& stopped) {
        // A stop from Engrave keeps its own words; any other stop is said to have come while
        // making the outputs. Either way the message lists what was asked and which old files
        // remain.
        stopped.when = std::string(stopped.when == kWhileEngraving ? kWhileEngraving : "while making the outputs") + "; " + NoneWritten(paths);
        throw;
    } catch (const InputError& error) {
        // Every failure before the commit leaves each old file untouched, so the message says none
        // was written.
        throw InputError(std::string(error.what()) + "; " + NoneWritten(paths));
    }
    try {
        transaction.Commit();  // should one fail there (a reader gone), every file put there is put back
    } catch (const InputError& error) {
        throw InputError(std::string(error.what()) + "; " + NoneWritten(paths));
    }
    return files;
}

FILE* ReportStream(const OutputPaths& paths) {
    for (const std::string& path : paths)
        if (!path.empty() && NamedDescriptor(path) == STDOUT_FILENO) return stderr;
    return stdout;
}

void ReportOutputs(const OutputFiles& files, FILE* to, nlohmann::json* json) {
    for (size_t k = 0; k < kOutputCount; ++k) {
        if (files[k].empty()) continue;
        if (json != nullptr) {
            (*json)[kOutputs[k].jsonKey] = files[k].size() == 1 ? nlohmann::json(files[k].front()) : nlohmann::json(files[k]);
        } else if (files[k].size() == 1) {
            std::fprintf(to, "  %s is in %s\n", kOutputs[k].said, PrintableText(files[k].front()).c_str());
        } else {
            // Names the first and last page file and the count, for an output written a page each.
            std::fprintf(to, "  %s is in %s to %s, a page each (%zu pages, too tall for one picture)\n", kOutputs[k].said,
                         PrintableText(files[k].front()).c_str(), PrintableText(files[k].back()).c_str(), files[k].size());
        }
    }
}

}  // namespace sim
