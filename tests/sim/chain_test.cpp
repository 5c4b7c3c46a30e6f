// Commands chained as a musician chains them, generated: each of the four commands over a
// random region, each link's MusicXML (plain or compressed) the next link's score, and a
// JSON chain beside it. Every output of every link (the written MusicXML's marks and colours,
// the MIDI's notes, the notation's colours and rings, the JSON's flags, and what show reads
// and plays of the written file) is held to one
// reading of the flags after the link, kept here from the commands alone, apart from
// quorla-sim. It is the test that finds an output made from the score's state before the
// command (as the undo's MIDI once was).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <random>
#include <set>

#include "tests/support/midi_reading.h"
#include "tests/support/musicxml_reading.h"
#include "tests/support/quorla_sim_fixture.h"

namespace {

const std::string kData = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/";

struct NoteFlags {
    bool noPlayback = false, noSpacing = false;
};

// A region drawn at random over the score, in the command line's form and as a test of a note.
struct DrawnRegion {
    int firstMeasure, firstStaff, lastMeasure, lastStaff;
    int32_t firstPosition = INT32_MIN, lastPosition = INT32_MAX;
    std::string Text() const {
        auto end = [](int measure, int staff, int32_t position, int32_t whole) {
            return std::to_string(measure) + ":" + std::to_string(staff) + (position == whole ? "" : "@" + std::to_string(position));
        };
        return end(firstMeasure, firstStaff, firstPosition, INT32_MIN) + "-" + end(lastMeasure, lastStaff, lastPosition, INT32_MAX);
    }
    bool Holds(const DocumentNote& n) const {
        return n.staff >= firstStaff && n.staff <= lastStaff && n.measure >= firstMeasure && n.measure <= lastMeasure &&
               (n.measure != firstMeasure || n.position >= firstPosition) && (n.measure != lastMeasure || n.position < lastPosition);
    }
};

DrawnRegion Draw(std::mt19937& random, int measures, int staves) {
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    DrawnRegion r{};
    r.firstMeasure = between(1, measures);
    r.lastMeasure = between(r.firstMeasure, std::min(measures, r.firstMeasure + 8));
    r.firstStaff = between(1, staves);
    r.lastStaff = between(r.firstStaff, staves);
    r.firstPosition = between(0, 2) == 0 ? between(0, 3) * 1024 : INT32_MIN;
    r.lastPosition = between(0, 2) == 0 ? between(1, 4) * 1024 : INT32_MAX;
    if (r.firstMeasure == r.lastMeasure && r.firstPosition != INT32_MIN && r.lastPosition != INT32_MAX && r.firstPosition > r.lastPosition)
        std::swap(r.firstPosition, r.lastPosition);
    return r;
}

const char* Colour(const NoteFlags& f) {
    if (f.noPlayback && f.noSpacing) return "#9467bd";
    if (f.noPlayback) return "#1f77b4";
    if (f.noSpacing) return "#ff7f0e";
    return "#222222";
}

// How far each note sounds from where it is written: its part's <transpose> at the time.
std::map<const void*, int> Transpositions(const pugi::xml_document& document) {
    std::map<const void*, int> by;
    for (const pugi::xml_node& part : document.document_element().children("part")) {
        int semitones = 0;
        for (const pugi::xml_node& measure : part.children("measure"))
            for (const pugi::xml_node& child : measure.children())
                if (const pugi::xml_node transpose = child.child("transpose"); std::string(child.name()) == "attributes" && transpose)
                    semitones = transpose.child("chromatic").text().as_int() + 12 * transpose.child("octave-change").text().as_int();
                else if (std::string(child.name()) == "note")
                    by[child.internal_object()] = semitones;
    }
    return by;
}

// Each note struck where it is not silent and its tie does not carry it on from a note that
// sounds: (tick, sounding key).
std::multiset<std::pair<long, int>> Heard(const pugi::xml_document& document, const std::vector<DocumentNote>& notes,
                                          const std::vector<NoteFlags>& flags, int ticksPerQuarter) {
    const std::map<const void*, int> transposed = Transpositions(document);
    std::multiset<std::pair<long, int>> heard;
    std::map<std::pair<int, int>, bool> tiedFromSilent;  // staff and key
    for (size_t k = 0; k < notes.size(); ++k) {
        const DocumentNote& n = notes[k];
        if (n.rest) continue;
        const int key = MidiKey(n.node);
        const bool continues = n.node.find_child_by_attribute("tie", "type", "stop");
        if (!flags[k].noPlayback && (!continues || tiedFromSilent[{n.staff, key}]))
            heard.insert({std::lround(n.quarters * ticksPerQuarter), key + transposed.at(n.node.internal_object())});
        if (n.node.find_child_by_attribute("tie", "type", "start")) tiedFromSilent[{n.staff, key}] = flags[k].noPlayback;
    }
    return heard;
}

// Notes with each flag, cell by cell: (staff, measure) to (no playback, no spacing) counts.
using CellCounts = std::map<std::pair<int, int>, std::pair<int, int>>;

CellCounts CountsOf(const nlohmann::json& score) {
    CellCounts counts;
    for (const nlohmann::json& frame : score["frames"])
        for (const nlohmann::json& entry : frame["entries"])
            for (const nlohmann::json& note : entry["notes"]) {
                const unsigned long bits = std::stoul(note.get<std::string>(), nullptr, 16);
                auto& cell = counts[{frame["staff"].get<int>(), frame["measure"].get<int>()}];
                cell.first += (bits & 0x00400000) != 0;
                cell.second += (bits & 0x00200000) != 0;
            }
    for (auto it = counts.begin(); it != counts.end();) it = it->second == std::pair(0, 0) ? counts.erase(it) : std::next(it);
    return counts;
}

CellCounts CountsOf(const std::vector<DocumentNote>& notes, const std::vector<NoteFlags>& flags) {
    CellCounts counts;
    for (size_t k = 0; k < notes.size(); ++k)
        if (!notes[k].rest && (flags[k].noPlayback || flags[k].noSpacing)) {
            auto& cell = counts[{notes[k].staff, notes[k].measure}];
            cell.first += flags[k].noPlayback;
            cell.second += flags[k].noSpacing;
        }
    return counts;
}

struct Chain {
    const char* score;
    const char* ending;  // the written MusicXML's: the next link reads it
    unsigned seed;
};

void PrintTo(const Chain& chain, std::ostream* out) { *out << chain.score << ", seed " << chain.seed; }

class Chained : public QuorlaSim, public ::testing::WithParamInterface<Chain> {};

TEST_P(Chained, EveryOutputOfEveryLinkHoldsTheFlagsAfterIt) {
    const Chain chain = GetParam();
    const char* const seedText = std::getenv("QUORLA_SIM_CHAIN_SEED");  // another chain, to find what this one does not
    const unsigned seed = seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : chain.seed;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    pugi::xml_document original;
    const std::string text = DocumentText(kData + chain.score);
    ASSERT_TRUE(original.load_buffer(text.data(), text.size()));
    const std::vector<DocumentNote> notes = NotesInDocument(original);
    int measures = 0, staves = 0;
    for (const DocumentNote& n : notes) measures = std::max(measures, n.measure), staves = std::max(staves, n.staff);
    std::vector<NoteFlags> flags(notes.size());
    std::vector<std::string> colours;  // each note's colour attribute: as it came, then as the last coloured link set it
    for (const DocumentNote& n : notes) colours.push_back(n.node.attribute("color").value());
    const char* const commands[] = {"Playback OFF", "Playback ON", "Spacing OFF", "Spacing ON"};

    std::string musicxml = kData + chain.score, json = musicxml;
    int drawn = 0;
    DrawnRegion region{};
    for (int link = 0; link < 6; ++link) {
        // Every other link on average the undo of the one before, as a musician undoes: the
        // opposite command over the same region.
        if (link == 0 || std::uniform_int_distribution<int>(0, 1)(random) == 0) {
            drawn = std::uniform_int_distribution<int>(0, 3)(random);
            region = Draw(random, measures, staves);
        } else {
            drawn ^= 1;
        }
        const std::string command = commands[drawn];
        const bool coloured = link % 2 == 0;
        SCOPED_TRACE("link " + std::to_string(link) + ": " + command + " over " + region.Text() + (coloured ? "" : ", without colours"));
        const std::string at = (folder / ("link" + std::to_string(link))).string();
        const std::string written = at + chain.ending, midi = at + ".mid", svg = at + ".svg", out = at + ".json", jsonOut = at + "-chain.json";
        std::vector<std::string> args = {"run", command, musicxml, "--region", region.Text(), "--musicxml-out", written, "--midi", midi,
                                         "--notation", svg, "--whole-score", "--out", out};
        if (!coloured) args.push_back("--without-colours");
        const Outcome o = Run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        const Outcome j = Run({"run", command, json, "--region", region.Text(), "--out", jsonOut});
        ASSERT_EQ(j.status, 0) << j.err;

        // The commands' own reading: each note of the region, a rest only by its spacing.
        std::vector<bool> changed(notes.size());
        for (size_t k = 0; k < notes.size(); ++k) {
            if (!region.Holds(notes[k])) continue;
            const bool set = command.find("OFF") != std::string::npos;
            bool& flag = command.rfind("Playback", 0) == 0 ? flags[k].noPlayback : flags[k].noSpacing;
            if (notes[k].rest && &flag == &flags[k].noPlayback) continue;
            changed[k] = flag != set;
            flag = set;
        }

        // The written MusicXML: every note's marks as the flags stand, a changed note coloured.
        pugi::xml_document document;
        const std::string writtenText = DocumentText(written);
        ASSERT_TRUE(document.load_buffer(writtenText.data(), writtenText.size()));
        const std::vector<DocumentNote> read = NotesInDocument(document);
        ASSERT_EQ(read.size(), notes.size());
        for (size_t k = 0; k < notes.size(); ++k) {
            const pugi::xml_node note = read[k].node;
            SCOPED_TRACE("note " + std::to_string(k) + " at staff " + std::to_string(notes[k].staff) + ", measure " +
                         std::to_string(notes[k].measure) + ", position " + std::to_string(notes[k].position));
            if (!notes[k].rest) {
                // Silenced, 0; else the note's own, as the score came (Playback ON gives it back).
                EXPECT_EQ(note.attribute("dynamics").value(), std::string(flags[k].noPlayback ? "0" : notes[k].node.attribute("dynamics").value()));
            }
            EXPECT_EQ(note.attribute("print-spacing").value(), std::string(flags[k].noSpacing ? "no" : ""));
            if (changed[k] && coloured) colours[k] = flags[k].noPlayback || flags[k].noSpacing ? Colour(flags[k]) : "#d62728";
            if (!notes[k].rest) {
                EXPECT_EQ(note.attribute("color").value(), colours[k]);
            }
        }

        // The MIDI: the notes that sound after the link, and no other.
        const Midi heard = ReadMidi(Slurp(midi));
        EXPECT_EQ(heard.notes, Heard(original, notes, flags, heard.ticksPerQuarter));

        // The notation: each note in its colour after the link, the changed ones ringed.
        pugi::xml_document picture;
        ASSERT_TRUE(picture.load_file(svg.c_str()));
        size_t engraved = 0;
        for (const pugi::xpath_node& found : picture.select_nodes("//*[starts-with(@id, 'qs-note-')][@class='note']")) {
            const size_t k = std::stoul(std::string(found.node().attribute("id").value()).substr(8));
            ASSERT_LT(k, notes.size());
            ++engraved;
            EXPECT_EQ(found.node().attribute("color").value(), std::string(Colour(flags[k]))) << "note " << k;
            EXPECT_EQ(found.node().select_nodes("ellipse[@class='changed']").size(), changed[k] ? 1u : 0u) << "note " << k;
        }
        EXPECT_GT(engraved, 0u);

        // The JSON: the flags cell by cell, and the same as the JSON chain's.
        const nlohmann::json fromMusicXml = nlohmann::json::parse(Slurp(out)), fromJson = nlohmann::json::parse(Slurp(jsonOut));
        EXPECT_EQ(CountsOf(fromMusicXml), CountsOf(notes, flags));
        EXPECT_EQ(fromMusicXml["frames"], fromJson["frames"]);
        // show on the written file: its counts of each flag, and on the last link its playback.
        std::vector<std::string> showing = {"show", written, "--json"};
        if (link == 5) showing.insert(showing.end(), {"--midi", at + "-shown.mid"});
        const Outcome shown = Run(showing);
        ASSERT_EQ(shown.status, 0) << shown.err;
        long silent = 0, unspaced = 0;
        for (size_t k = 0; k < notes.size(); ++k) silent += !notes[k].rest && flags[k].noPlayback, unspaced += !notes[k].rest && flags[k].noSpacing;
        const nlohmann::json flagged = nlohmann::json::parse(shown.out)["flagged"];
        EXPECT_EQ(flagged["notesWithoutPlayback"], silent);
        EXPECT_EQ(flagged["notesWithoutSpacing"], unspaced);
        if (link == 5) {
            EXPECT_EQ(ReadMidi(Slurp(at + "-shown.mid")).notes, heard.notes);
        }
        musicxml = written;
        json = jsonOut;
    }
}

INSTANTIATE_TEST_SUITE_P(OnScores, Chained,
                         ::testing::Values(Chain{"MozartTrio.musicxml", ".musicxml", 1}, Chain{"bach-bwv846-prelude.mxl", ".mxl", 2},
                                           Chain{"x9-Parts-PianoThenFlute.xml", ".xml", 3}),
                         [](const ::testing::TestParamInfo<Chain>& info) { return "seed" + std::to_string(info.param.seed); });

}  // namespace
