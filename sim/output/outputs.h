#pragma once
// Outputs: every file a run or a show can write, one row each of one table (kOutputs): its
// option, what it needs, its producer, its words in the report and its key in the JSON
// report. The command line declares the options from the table; checking, writing and
// reporting loop over it. Every output of one run is one FileTransaction: all are made
// before any is put in place, so a failure or a stop leaves every old file as it was.
//
// Adding an output is a row in outputs.cpp, its producer's declaration in producers.h and
// its producer's file.

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/score.h"
#include "editor/standin_editor.h"
#include "sim/common/user_files.h"
#include "sim/input/score_input.h"
#include "sim/output/engraver.h"
#include "sim/output/score_notation.h"
#include "sim/run/run_report.h"

namespace sim {

// What the outputs are made from.
struct OutputSubject {
    const LoadedScore& loaded;     // its summary, printed measure numbers and MusicXML document
    const standin::Score& before;  // as read; kept only where an output needs the document (NeedsScoreBefore)
    const standin::Score& after;   // as the run left it; for show, as read
    const RunReport* report;       // null: show, no run
    std::string caption;           // heads the notation
    mutable std::optional<std::vector<NoteState>> states;  // each <note>'s, made once for every output that needs them
    bool wholeScore = false;       // the notation and playback of every measure, not the region's alone
    mutable std::optional<EngravingResult> engraved;  // what Verovio made, in one start, for every output of its
    bool withoutColours = false;   // --musicxml-out: the flags marked, no note coloured
    mutable std::optional<std::string> notationPicture;  // every page in one, made once for --notation's page count and its file
};
const std::vector<NoteState>& NoteStatesOf(const OutputSubject& subject);
// The measures the notation and the playback hold: the region's with one of context either
// side, or every measure where the whole score is asked for or there is no region (show).
MeasureSpan EngravedMeasures(const OutputSubject& subject);

enum class OutputNeeds {
    kAnyScore,
    kMusicXml,  // the document the score was read from, whose notes have pitches
    kEngraver,  // that, and Verovio installed
    kCallLog,   // any score, and the run's every call of the editor kept (RunReport::keepCalls)
};

struct Output {
    const char* option;
    const char* runHelp;   // null: not an output of run
    const char* showHelp;  // null: not an output of show
    OutputNeeds needs;
    bool marksChanges;     // draws each flag word the run changed: the run keeps them (RunReport::keepChanges)
    void (*produce)(const OutputSubject& subject, const std::string& path, OutputSink& sink);
    void (*prepare)(const OutputSubject& subject, EngravingJob& job);  // null: Verovio makes nothing of it
    const char* said;      // the report's words before "is in FILE"
    const char* jsonKey;   // the JSON report's key for the file's name
    const char* takes;     // the name endings it is written as, space-separated: another format's is refused
    // Null, or where the output is too large for one file, the bytes of each of its pages,
    // written as NAME-1.svg, NAME-2.svg ... in place of NAME.svg; else nothing.
    std::vector<std::string> (*pages)(const OutputSubject& subject, const std::string& path);
};

inline constexpr size_t kOutputCount = 6;
extern const std::array<Output, kOutputCount> kOutputs;

using OutputPaths = std::array<std::string, kOutputCount>;  // as kOutputs; empty where not asked for
using OutputFiles = std::array<std::vector<std::string>, kOutputCount>;  // the files each was written as

// The name of page `page` (from 1) of an output written a page each: whole.svg's second
// page is whole-2.svg.
std::string PageFileName(const std::string& path, size_t page);

// Refused before the run: an output named as another format (--notation x.png), one that
// needs a MusicXML score of one without, or the engraver where it is not installed. Throws
// InputError.
void CheckOutputs(const OutputPaths& paths, const LoadedScore& loaded);
// Whether an output compares the score before the run with the score after.
bool NeedsScoreBefore(const OutputPaths& paths);
// Whether an output draws each flag word the run changed.
bool NeedsChangesKept(const OutputPaths& paths);
// Whether an output lists every call the plug-in made of the editor.
bool NeedsCallsKept(const OutputPaths& paths);
// Every output asked for, as one transaction; the files each was written as. Throws
// InputError or Stopped, saying which outputs were not written.
OutputFiles WriteOutputs(const OutputPaths& paths, const OutputSubject& subject);
// The report's stream: standard error where an output has standard output.
FILE* ReportStream(const OutputPaths& paths);
// The report's lines for the outputs written, or with `json`, their keys there (a list of
// names where an output was written a page each).
void ReportOutputs(const OutputFiles& files, FILE* to, nlohmann::json* json);

}  // namespace sim
