// quorla-sim's importers on any bytes, one target per format, chosen by a macro:
//   IMPORT_MUSICXML  the bytes as a MusicXML document (partwise or timewise)
//   IMPORT_MXL       the bytes as a file, plain or a compressed (.mxl) archive
//   IMPORT_JSON      the bytes as a JSON score
// Bad input must end in an InputError, never another exception, a crash or a hang; a score
// that imports must hold to the editor's limits and come back the same through its JSON.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/common/input_error.h"
#include "sim/input/musicxml_import.h"
#include "sim/input/score_json.h"

namespace {

void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "import fuzzer: %s\n", what);
    std::abort();
}

void CheckScore(const standin::Score& score) {
    Require(score.staves >= 1 && score.staves <= 32767 && score.measures >= 1 && score.measures <= 32767, "score size");
    Require(score.frames.size() == static_cast<size_t>(score.staves) * static_cast<size_t>(score.measures) * standin::kLayers,
            "one frame per staff, measure and layer");
    for (const standin::Frame& frame : score.frames) {
        Require(standin::FrameEntryCount(frame) == static_cast<int16_t>(frame.entries.size()), "entry count");
        for (const standin::EntryBytes& entry : frame.entries)
            Require(standin::EntryNoteCount(entry) >= 0 && standin::EntryNoteCount(entry) <= standin::kNoteSlots, "note count");
    }
    const std::string text = sim::ScoreJsonText(score);
    Require(sim::ScoreJsonText(sim::ParseScoreJson(text, "again.json")) == text, "the same score back through its JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
#if defined(IMPORT_MUSICXML)
        CheckScore(sim::ImportMusicXmlText(bytes, "fuzz.musicxml").score);
#elif defined(IMPORT_MXL)
        CheckScore(sim::ImportMusicXmlBytes(bytes, "fuzz.mxl").score);
#elif defined(IMPORT_JSON)
        CheckScore(sim::ParseScoreJson(bytes, "fuzz.json"));
#endif
    } catch (const sim::InputError&) {
    }
    return 0;
}
