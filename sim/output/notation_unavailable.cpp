// The 32-bit build's outputs made from a MusicXML document: it reads none (see
// input/musicxml_unavailable.cpp), so CheckOutputs refuses them before they are asked for.

#include "sim/common/input_error.h"
#include "sim/output/score_notation.h"

namespace sim {

std::vector<NoteState> NoteStates(const std::vector<NotePlace>&, const standin::Score&, const standin::Score&, const standin::Selection*) {
    throw InputError("this 32-bit build reads no MusicXML; the 64-bit build does");
}
std::string MarkedMusicXml(const std::string&, const std::vector<NoteState>&, bool) { return {}; }
std::string NotationDocument(const std::string&, const std::vector<NoteState>&, const MeasureSpan&) { return {}; }
std::vector<std::string> NotationPictures(const std::vector<std::string>&, const std::vector<NoteState>&, const std::string&, bool) {
    return {};
}
std::string PlaybackDocument(const std::string&, const std::vector<NoteState>&, const MeasureSpan&) { return {}; }

}  // namespace sim
