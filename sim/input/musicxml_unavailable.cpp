// The 32-bit build's MusicXML reader: pugixml and libzip are the native architecture's only,
// and this build hosts Windows plug-ins for the 64-bit one, which reads the scores.

#include "sim/common/input_error.h"
#include "sim/input/musicxml_archive.h"
#include "sim/input/musicxml_import.h"

namespace sim {

ImportedScore ImportMusicXmlBytes(const std::string&, const std::string& file) {
    throw InputError(file + ": this 32-bit build reads JSON scores; the 64-bit build reads MusicXML");
}

std::string ArchiveWithScore(const std::string&, const std::string&, const std::string&) {
    throw InputError("this 32-bit build writes no MusicXML; the 64-bit build does");
}

}  // namespace sim
