#pragma once
// Verovio, the open-source MusicXML engraver, run under Node.js with sim/output/engrave/engrave.mjs
// (its version pinned in sim/output/engrave/package-lock.json, installed there by `npm ci`):
// notation as SVG pages, playback as a MIDI file. QUORLA_SIM_ENGRAVER names another copy of
// the script, beside its own node_modules.

#include <string>
#include <vector>

namespace sim {

// What to install before `option` can be used, or empty when Node.js and Verovio are there.
std::string EngraverMissing(const std::string& option);

// Each throws InputError when Verovio cannot read the score, and Stopped when SIGINT, SIGTERM
// or SIGHUP stop it.
std::vector<std::string> EngravedPages(const std::string& musicxml);
std::string RenderedMidi(const std::string& musicxml);

}  // namespace sim
