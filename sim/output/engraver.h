#pragma once
// Verovio, the open-source MusicXML engraver, run under Node.js with
// sim/output/engrave/engrave.mjs (its version pinned in sim/output/engrave/package-lock.json,
// installed there by `npm ci`): notation as SVG pages and playback as a MIDI file, both in
// one start of Node.js. QUORLA_SIM_ENGRAVER names another copy of the script, beside its own
// node_modules.

#include <string>
#include <vector>

namespace sim {

// What to install before `option` can be used, or empty when Node.js and Verovio are there.
std::string EngraverMissing(const std::string& option);

// A stop while Verovio works says so.
inline constexpr const char* kWhileEngraving = "while engraving";

// What Verovio is handed in one start: a document to engrave as pages, and one to play;
// each empty where not asked for.
struct EngravingJob {
    std::string notation;
    std::string playback;
};

struct EngravingResult {
    std::vector<std::string> pages;  // SVG, one per page
    std::string midi;
};

// Shows its steps on a terminal as they end, and throws InputError naming how Verovio
// failed (the score refused, out of memory, ended from outside, Node.js too old; a few lines
// of its own message), and Stopped (kWhileEngraving) when SIGINT, SIGTERM or SIGHUP stop it.
EngravingResult Engrave(const EngravingJob& job);

}  // namespace sim
