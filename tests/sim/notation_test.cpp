// What a run leaves on a MusicXML score, seen and heard: the engraved notation in the colours
// of the flags, the document with the changed notes coloured, and the playback as MIDI. Each
// is held to a reading of the document made here, apart from quorla-sim.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <regex>
#include <set>

#include "sim/input/musicxml_archive.h"
#include "tests/support/midi_reading.h"
#include "tests/support/musicxml_reading.h"
#include "tests/support/quorla_sim_fixture.h"

namespace {

const std::string kData = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/";
constexpr const char* kPlain = "#222222";
constexpr const char* kNoPlayback = "#1f77b4";
constexpr const char* kNoSpacing = "#ff7f0e";

struct Region {
    const char* text;
    int firstMeasure, firstStaff;
    int32_t firstPosition;
    int lastMeasure, lastStaff;
    int32_t lastPosition;  // the region holds what comes before it

    bool Holds(const DocumentNote& n) const {
        return n.staff >= firstStaff && n.staff <= lastStaff && n.measure >= firstMeasure && n.measure <= lastMeasure &&
               (n.measure != firstMeasure || n.position >= firstPosition) && (n.measure != lastMeasure || n.position < lastPosition);
    }
};

// A command over a region of a score of tests/data/musicxml: a piano part, five parts with
// the region on three of them, and a piano's lower staff with the flute after it.
struct Scene {
    const char* score;
    const char* command;
    Region region;
};

const Scene kPrelude{"bach-bwv846-prelude.mxl", "Playback OFF", {"3:1@1024-10:2@2048", 3, 1, 1024, 10, 2, 2048}};
const Scene kTrio{"MozartTrio.musicxml", "Spacing OFF", {"5:2@1024-9:4@2048", 5, 2, 1024, 9, 4, 2048}};
// The piano's lower staff and the flute after it.
const Scene kDuo{"x9-Parts-PianoThenFlute.xml", "Playback OFF", {"2:2@1024-3:3@2048", 2, 2, 1024, 3, 3, 2048}};

struct Document {
    std::string text;
    pugi::xml_document xml;
    std::vector<DocumentNote> notes;  // these scores are partwise: in document order
};

void Read(const std::string& path, Document& d) {
    d.text = DocumentText(path);
    ASSERT_TRUE(d.xml.load_buffer(d.text.data(), d.text.size()));
    ASSERT_STREQ(d.xml.document_element().name(), "score-partwise");
    d.notes = NotesInDocument(d.xml);
}

// What a command changes in a fresh score: the notes in the region, and for Spacing its rests.
bool Changes(const std::string& command, const Region& region, const DocumentNote& n) {
    return region.Holds(n) && (!n.rest || command == "Spacing OFF");
}

TEST_F(QuorlaSim, EngravesTheNotationInTheColoursOfTheFlags) {
    struct Case : Scene {
        const char* colour;
        const char* bits;
    };
    for (const Case& c : {Case{kPrelude, kNoPlayback, "noteNoPlayback"}, Case{kTrio, kNoSpacing, "noteNoSpacing"},
                          Case{kDuo, kNoPlayback, "noteNoPlayback"}}) {
        SCOPED_TRACE(c.score);
        Document document;
        Read(kData + c.score, document);
        const fs::path svg = folder / "notation.svg";
        const Outcome o = Run({"run", c.command, "--score", kData + c.score, "--region", c.region.text, "--notation", svg.string(), "--json",
                               "--whole-score"});
        ASSERT_EQ(o.status, 0) << o.err;
        const nlohmann::json report = nlohmann::json::parse(o.out);
        EXPECT_EQ(report["notation"], svg.string());
        Picture picture;
        LoadPicture(svg, picture);

        std::map<std::string, size_t> notesIn;  // colour: notes drawn in it
        size_t drawn = 0, ringed = 0, changed = 0;
        for (const pugi::xpath_node& found : picture.document.select_nodes("//*[starts-with(@id, 'qs-note-')]")) {
            const pugi::xml_node mark = found.node();
            const size_t k = std::stoul(std::string(mark.attribute("id").value()).substr(8));
            ASSERT_LT(k, document.notes.size());
            const DocumentNote& note = document.notes[k];
            const bool expected = Changes(c.command, c.region, note);
            EXPECT_EQ(std::string(mark.attribute("color").value()), expected ? c.colour : kPlain)
                << "note " << k << ": staff " << note.staff << ", measure " << note.measure << ", position " << note.position;
            EXPECT_EQ(mark.select_nodes("ellipse[@class='changed']").size(), expected ? 1u : 0u) << "note " << k;
            ringed += mark.select_nodes("ellipse[@class='changed']").size();
            changed += expected;
            if (std::string(mark.attribute("class").value()) == "note") {
                ++drawn;
                ++notesIn[mark.attribute("color").value()];
            }
        }
        size_t sounding = 0;
        for (const DocumentNote& n : document.notes) sounding += !n.rest;
        EXPECT_EQ(drawn, sounding);  // every note engraved
        EXPECT_EQ(notesIn[c.colour], report["bits"][c.bits]["set"].get<size_t>());
        EXPECT_EQ(notesIn[kPlain], drawn - notesIn[c.colour]);
        EXPECT_EQ(ringed, changed);
        EXPECT_GT(picture.Count("region"), 0u);
    }
    // show: the flags as they stand, in a score read fresh none; nothing ringed, no region.
    const fs::path shown = folder / "shown.svg";
    ASSERT_EQ(Run({"show", "--score", kData + kPrelude.score, "--notation", shown.string()}).status, 0);
    Picture picture;
    LoadPicture(shown, picture);
    EXPECT_GT(picture.document.select_nodes("//*[@class='note']").size(), 500u);
    EXPECT_EQ(picture.document.select_nodes("//*[@class='note'][@color!='#222222']").size(), 0u);
    EXPECT_EQ(picture.document.select_nodes("//*[@class='changed']").size() + picture.Count("region"), 0u);
}

// What a written note's start tag says of the run: its colour and its flags' marks.
using Marks = std::map<const void*, std::map<std::string, std::string>>;  // by the original note
bool RunSays(const std::string& name) { return name == "color" || name == "dynamics" || name == "print-spacing"; }

// The staves of a measure as Verovio draws them: every staff in every system, in score order.
std::vector<pugi::xml_node> StavesOf(const pugi::xml_node& measure) {
    std::vector<pugi::xml_node> staves;
    for (const pugi::xml_node& child : measure.children("g"))
        if (std::string(child.attribute("class").value()).find("staff") == 0) staves.push_back(child);
    return staves;
}

pugi::xml_node Enclosing(pugi::xml_node node, const std::string& cls) {
    for (node = node.parent(); node; node = node.parent())
        if (std::string(node.attribute("class").value()) == cls) return node;
    return {};
}

// The region is shaded only on its own staves, whichever staff a note of it is drawn on (a
// lower voice crossing up to the upper staff), and ends before the first note after it.
TEST_F(QuorlaSim, TheRegionIsShadedOnItsStavesAndEndsBeforeTheNoteAfterIt) {
    const fs::path crossing = folder / "crossing.svg";
    ASSERT_EQ(Run({"run", "Playback OFF", kData + "x10-Voice-CrossesStaves.xml", "--region", "1:1-3:1", "--notation", crossing.string()}).status, 0);
    Picture picture;
    LoadPicture(crossing, picture);
    size_t measures = 0;
    for (const pugi::xpath_node& found : picture.document.select_nodes("//*[@class='measure']")) {
        const std::vector<pugi::xml_node> staves = StavesOf(found.node());
        ASSERT_EQ(staves.size(), 2u);
        EXPECT_EQ(staves[0].select_nodes(".//*[@class='region']").size(), 1u) << "measure " << measures + 1;
        EXPECT_EQ(staves[1].select_nodes(".//*[@class='region']").size(), 0u) << "measure " << measures + 1 << ": shaded on the bass staff";
        ++measures;
    }
    EXPECT_EQ(measures, 3u);

    // The prelude's region ends before position 2048 of measure 10: on each of its staves
    // the shading ends left of every note from there on.
    Document document;
    Read(kData + kPrelude.score, document);
    const fs::path prelude = folder / "prelude.svg";
    ASSERT_EQ(Run({"run", kPrelude.command, kData + kPrelude.score, "--region", kPrelude.region.text, "--notation", prelude.string()}).status, 0);
    Picture engraved;
    LoadPicture(prelude, engraved);
    size_t after = 0;
    for (const pugi::xpath_node& found : engraved.document.select_nodes("//*[starts-with(@id, 'qs-note-')]")) {
        const DocumentNote& note = document.notes.at(std::stoul(std::string(found.node().attribute("id").value()).substr(8)));
        if (note.measure != kPrelude.region.lastMeasure || note.position < kPrelude.region.lastPosition) continue;
        // Its notehead's left edge, where Verovio writes it: an x, or a translation.
        const pugi::xml_node glyph = found.node().select_node(".//*[local-name()='use']").node();
        ASSERT_TRUE(glyph);
        double x = glyph.attribute("x").as_double();
        if (const char* translate = std::strstr(glyph.attribute("transform").value(), "translate(")) {
            ASSERT_EQ(std::sscanf(translate, "translate(%lf", &x), 1);
        }
        const std::vector<pugi::xml_node> staves = StavesOf(Enclosing(found.node(), "measure"));
        ASSERT_GE(staves.size(), static_cast<size_t>(note.staff));
        const pugi::xml_node shading = staves[static_cast<size_t>(note.staff - 1)].child("rect");
        ASSERT_STREQ(shading.attribute("class").value(), "region");
        EXPECT_LT(shading.attribute("x").as_double() + shading.attribute("width").as_double(), x)
            << "staff " << note.staff << ", position " << note.position;
        ++after;
    }
    EXPECT_GT(after, 2u);
}

// Each note in its own flags' colour: a score whose first run left no spacing over one
// region (carried in the MusicXML written), then no playback over another that overlaps it:
// both purple, no spacing alone orange, no playback alone blue, neither near-black; only what
// the second run changed ringed.
TEST_F(QuorlaSim, EachNoteIsColouredByItsOwnFlags) {
    Document document;
    Read(kData + kPrelude.score, document);
    const Region spaced{"2:1-6:2", 2, 1, INT32_MIN, 6, 2, INT32_MAX}, silenced{"5:2-9:2", 5, 2, INT32_MIN, 9, 2, INT32_MAX};
    const fs::path first = folder / "spaced.musicxml", svg = folder / "both.svg";
    ASSERT_EQ(Run({"run", "Spacing OFF", kData + kPrelude.score, "--region", spaced.text, "--musicxml-out", first.string()}).status, 0);
    const Outcome o = Run({"run", "Playback OFF", first.string(), "--region", silenced.text, "--notation", svg.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    Picture picture;
    LoadPicture(svg, picture);
    std::map<std::string, size_t> seen;
    for (const pugi::xpath_node& found : picture.document.select_nodes("//*[starts-with(@id, 'qs-note-')]")) {
        const pugi::xml_node mark = found.node();
        if (std::string(mark.attribute("class").value()) != "note") continue;
        const DocumentNote& n = document.notes.at(std::stoul(std::string(mark.attribute("id").value()).substr(8)));
        const bool noSpacing = spaced.Holds(n), noPlayback = silenced.Holds(n);
        const char* colour = noSpacing && noPlayback ? "#9467bd" : noPlayback ? kNoPlayback : noSpacing ? kNoSpacing : kPlain;
        EXPECT_EQ(std::string(mark.attribute("color").value()), colour) << "staff " << n.staff << ", measure " << n.measure;
        EXPECT_EQ(mark.select_nodes("ellipse[@class='changed']").size(), noPlayback ? 1u : 0u) << "staff " << n.staff << ", measure " << n.measure;
        ++seen[colour];
    }
    for (const char* colour : {"#9467bd", kNoPlayback, kNoSpacing, kPlain}) EXPECT_GT(seen[colour], 0u) << colour;
}

// Elements, attributes and text alike, the notes' colour and marks aside (gathered in `marks`).
void ExpectSameBut(const pugi::xml_node& a, const pugi::xml_node& b, Marks& marks, const pugi::xml_node& original) {
    ASSERT_EQ(std::string(a.name()), std::string(b.name()));
    ASSERT_EQ(std::string(a.value()), std::string(b.value()));
    const bool note = std::string(b.name()) == "note";
    std::vector<std::pair<std::string, std::string>> left, right;
    for (const pugi::xml_attribute& x : a.attributes()) left.emplace_back(x.name(), x.value());
    for (const pugi::xml_attribute& x : b.attributes())
        if (!note || !RunSays(x.name())) right.emplace_back(x.name(), x.value());
        else marks[original.internal_object()][x.name()] = x.value();
    EXPECT_EQ(left, right) << "<" << a.name() << ">";
    pugi::xml_node x = a.first_child(), y = b.first_child();
    for (; x && y; x = x.next_sibling(), y = y.next_sibling()) ExpectSameBut(x, y, marks, x);
    EXPECT_EQ(!x, !y) << "<" << a.name() << "> has another number of children";
}

// The note a command changed coloured; every note's flags marked as the format offers (no
// playback dynamics="0", no spacing print-spacing="no", a rest its entry's no spacing).
void ExpectMarked(const std::string& command, const Region& region, const std::vector<DocumentNote>& notes, Marks& marks) {
    size_t expected = 0;
    for (const DocumentNote& n : notes) {
        SCOPED_TRACE("staff " + std::to_string(n.staff) + ", measure " + std::to_string(n.measure) + ", position " + std::to_string(n.position));
        const bool changes = Changes(command, region, n);
        expected += changes;
        std::map<std::string, std::string>& said = marks[n.node.internal_object()];
        EXPECT_EQ(said.count("color"), changes ? 1u : 0u);
        EXPECT_EQ(said["dynamics"], changes && command == "Playback OFF" ? "0" : "");
        EXPECT_EQ(said["print-spacing"], changes && command == "Spacing OFF" ? "no" : "");
    }
    EXPECT_GT(expected, 0u);
}

TEST_F(QuorlaSim, WritesTheMusicXmlWithTheFlagsMarkedAndTheChangedNotesColoured) {
    struct Case : Scene {
        const char* out;
    };
    for (const Case& c : {Case{kPrelude, "prelude.musicxml"}, Case{kPrelude, "prelude.mxl"}, Case{kTrio, "trio.MXL"}}) {
        SCOPED_TRACE(c.out);
        Document document;
        Read(kData + c.score, document);
        const fs::path out = folder / c.out;
        const Outcome o = Run({"run", c.command, "--score", kData + c.score, "--region", c.region.text, "--musicxml-out", out.string()});
        ASSERT_EQ(o.status, 0) << o.err;
        std::string text = Slurp(out);
        const bool compressed = fs::path(c.out).extension() != ".musicxml";
        EXPECT_EQ(sim::IsZipArchive(text), compressed);
        if (compressed) text = sim::ReadCompressedMusicXml(text, out.string()).text;

        pugi::xml_document written;
        ASSERT_TRUE(written.load_buffer(text.data(), text.size()));
        Marks marks;
        ExpectSameBut(document.xml.document_element(), written.document_element(), marks, document.xml.document_element());
        ExpectMarked(c.command, c.region, document.notes, marks);
        // Nothing else altered: without the colours and marks, the very bytes that came in.
        EXPECT_EQ(std::regex_replace(text, std::regex("<note(?: color=\"#[0-9a-f]{6}\")?(?: dynamics=\"0\")?(?: print-spacing=\"no\")?"), "<note"),
                  document.text);
    }
}

// A document in another encoding is written in its own encoding again, every element,
// attribute and line break kept: without the colours and marks, the very bytes that came in.
TEST_F(QuorlaSim, WritesADocumentInItsOwnEncoding) {
    const std::string ascii = Slurp(kData + "01a-Pitches-Pitches.xml");
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "UTF-16" : "ISO-8859-1");
        std::string narrow = ascii;
        narrow.replace(narrow.find("UTF-8"), 5, wide ? "UTF-16" : "ISO-8859-1");
        if (!wide) narrow.insert(narrow.find("<part-name>") + 11, "Fl\xf6te ");  // a byte of Latin-1 beyond ASCII
        // In UTF-16, each byte of the sample and a zero after it: the sample is ASCII.
        auto widened = [](const std::string& bytes) {
            std::string pairs;
            for (char c : bytes) pairs += {c, '\0'};
            return pairs;
        };
        const std::string text = wide ? "\xFF\xFE" + widened(narrow) : narrow;
        const fs::path score = folder / "pitches.musicxml", out = folder / "out.musicxml";
        std::ofstream(score, std::ios::binary) << text;
        const Region region{"2:1-3:1", 2, 1, INT32_MIN, 3, 1, INT32_MAX};
        const Outcome o = Run({"run", "Playback OFF", "--score", score.string(), "--region", region.text, "--musicxml-out", out.string()});
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string written = Slurp(out);
        const std::string colour = wide ? widened(" color=\"#1f77b4\"") : " color=\"#1f77b4\"";
        const std::string silent = wide ? widened(" dynamics=\"0\"") : " dynamics=\"0\"";
        std::string uncoloured = written;
        size_t colours = 0;
        for (size_t at; (at = uncoloured.find(colour)) != std::string::npos; ++colours) uncoloured.erase(at, colour.size());
        for (size_t at; (at = uncoloured.find(silent)) != std::string::npos;) uncoloured.erase(at, silent.size());
        EXPECT_EQ(uncoloured, text);
        Document document, coloured;
        Read(score.string(), document);
        Read(out.string(), coloured);
        Marks marks;
        ExpectSameBut(document.xml.document_element(), coloured.xml.document_element(), marks, document.xml.document_element());
        ExpectMarked("Playback OFF", region, document.notes, marks);
        size_t expected = 0;
        for (const DocumentNote& n : document.notes) expected += Changes("Playback OFF", region, n);
        EXPECT_EQ(colours, expected);
    }
}

bool HasTie(const pugi::xml_node& note, const char* type) { return note.find_child_by_attribute("tie", "type", type); }

TEST_F(QuorlaSim, PlaysBackWithoutTheSilencedNotes) {
    const std::string score = kData + kPrelude.score;
    Document document;
    Read(score, document);
    const fs::path full = folder / "full.mid", silenced = folder / "silenced.mid";
    ASSERT_EQ(Run({"run", "Playback ON", "--score", score, "--midi", full.string()}).status, 0);
    const Outcome o = Run({"run", kPrelude.command, "--score", score, "--region", kPrelude.region.text, "--midi", silenced.string(), "--json",
                           "--whole-score"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(nlohmann::json::parse(o.out)["midi"], silenced.string());
    const Midi before = ReadMidi(Slurp(full)), after = ReadMidi(Slurp(silenced));
    ASSERT_GT(before.ticksPerQuarter, 0);

    // Each note struck once, where its tie does not carry it on from the note before; after
    // the command, the silenced ones gone and a note tied from a silenced one struck anew.
    std::multiset<std::pair<long, int>> sounding, expected;
    std::map<std::pair<int, int>, bool> tiedFromSilenced;  // staff and key
    size_t gone = 0, struck = 0;
    for (const DocumentNote& n : document.notes) {
        if (n.rest) continue;
        const int key = MidiKey(n.node);
        const std::pair<long, int> onset{std::lround(n.quarters * before.ticksPerQuarter), key};
        const bool silent = kPrelude.region.Holds(n), continues = HasTie(n.node, "stop");
        if (!continues) sounding.insert(onset);
        if (!silent && (!continues || tiedFromSilenced[{n.staff, key}])) expected.insert(onset);
        gone += silent && !continues;
        struck += !silent && continues && tiedFromSilenced[{n.staff, key}];
        if (HasTie(n.node, "start")) tiedFromSilenced[{n.staff, key}] = silent;
    }
    EXPECT_EQ(before.notes, sounding);
    EXPECT_EQ(after.notes, expected);
    EXPECT_GT(gone, 0u);
    EXPECT_EQ(after.notes.size(), before.notes.size() - gone + struck);

    // A chord across two staves with its upper staff silenced, its first note among them:
    // its lower note sounds at the chord's onset, and nothing after it moves.
    const fs::path chord = folder / "chord.mid";
    ASSERT_EQ(Run({"run", "Playback OFF", kData + "x1-Chord-AcrossStaves.xml", "--region", "1:1-1:1", "--midi", chord.string()}).status, 0);
    const Midi half = ReadMidi(Slurp(chord));
    const long quarter = half.ticksPerQuarter;
    EXPECT_EQ(half.notes, (std::multiset<std::pair<long, int>>{{0, 36}, {quarter, 48}}));  // C2 held below, C3 of the chord
}

// By default the notation and the playback hold the region's measures with one either side
// (a long score's region engraved in seconds), the measures before it giving their clefs,
// key and time; --whole-score holds them all.
TEST_F(QuorlaSim, EngravesAndPlaysTheRegionsMeasuresWithOneEitherSide) {
    Document document;
    Read(kData + kPrelude.score, document);
    const fs::path svg = folder / "region.svg", midi = folder / "region.mid";
    const Outcome o = Run({"run", kPrelude.command, kData + kPrelude.score, "--region", kPrelude.region.text, "--notation", svg.string(),
                           "--midi", midi.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    Picture picture;
    LoadPicture(svg, picture);
    const int first = kPrelude.region.firstMeasure - 1, last = kPrelude.region.lastMeasure + 1;
    std::set<size_t> drawn;
    for (const pugi::xpath_node& found : picture.document.select_nodes("//*[starts-with(@id, 'qs-note-')]"))
        drawn.insert(std::stoul(std::string(found.node().attribute("id").value()).substr(8)));
    size_t sounding = 0;
    for (size_t k = 0; k < document.notes.size(); ++k) {
        const DocumentNote& n = document.notes[k];
        const bool held = n.measure >= first && n.measure <= last;
        EXPECT_EQ(drawn.count(k), held ? 1u : 0u) << "measure " << n.measure;
        sounding += held && !n.rest && !kPrelude.region.Holds(n) && !HasTie(n.node, "stop");
    }
    EXPECT_NE(Slurp(svg).find("(measures 2 to 11 engraved)"), std::string::npos);
    // Engraved as the whole score engraves it: the bass clef of the lower staff holds.
    EXPECT_GT(picture.document.select_nodes("//*[@class='clef']").size(), 1u);
    EXPECT_EQ(ReadMidi(Slurp(midi)).notes.size(), sounding);
}

// Every picture within what viewers and converters open: a long score's whole notation is a
// PDF of a page each where the name ends in .pdf, and one SVG taller than 32,767 pixels is
// refused with the way out; its region's measures make a small SVG.
TEST_F(QuorlaSim, NotationPagesStayWithinWhatViewersOpen) {
    std::string measures;
    for (int m = 1; m <= 1200; ++m) {
        measures += "<measure number=\"" + std::to_string(m) + "\">";
        if (m == 1) measures += "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes>";
        for (const char step : std::string("CDEF"))
            measures += std::string("<note><pitch><step>") + step + "</step><octave>4</octave></pitch><duration>1</duration><type>quarter</type></note>";
        measures += "</measure>";
    }
    const fs::path score = folder / "long.musicxml", pdf = folder / "long.PDF", svg = folder / "long.svg";
    std::ofstream(score) << "<score-partwise><part-list><score-part id=\"P1\"><part-name>Flute</part-name></score-part></part-list>"
                            "<part id=\"P1\">" + measures + "</part></score-partwise>";
    const Outcome paged = Run({"run", "Playback OFF", score.string(), "--region", "3-4", "--notation", pdf.string(), "--whole-score"});
    ASSERT_EQ(paged.status, 0) << paged.err;
    const std::string bytes = Slurp(pdf);
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    const std::regex page("/Type\\s*/Page[^s]");
    const std::ptrdiff_t pages = std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), page), std::sregex_iterator());
    EXPECT_GT(pages, 10);

    // Too tall for one picture: a picture a page each, named after the one asked for, every
    // note drawn once among them; a stream, which takes one picture, is refused.
    const Outcome tall = Run({"run", "Playback OFF", score.string(), "--region", "3-4", "--notation", svg.string(), "--whole-score", "--json"});
    ASSERT_EQ(tall.status, 0) << tall.err;
    const nlohmann::json named = nlohmann::json::parse(tall.out)["notation"];
    ASSERT_TRUE(named.is_array()) << named;
    EXPECT_EQ(static_cast<std::ptrdiff_t>(named.size()), pages);
    EXPECT_FALSE(fs::exists(svg));
    size_t notes = 0;
    for (size_t k = 0; k < named.size(); ++k) {
        EXPECT_EQ(named[k], (folder / ("long-" + std::to_string(k + 1) + ".svg")).string());
        Picture part;
        LoadPicture(named[k].get<std::string>(), part);
        EXPECT_LE(part.document.document_element().attribute("height").as_double(), 32767);
        notes += part.document.select_nodes("//*[@class='note']").size();
    }
    EXPECT_EQ(notes, 4800u);
    const Outcome stream = Run({"run", "Playback OFF", score.string(), "--region", "3-4", "--notation", "-", "--whole-score"});
    EXPECT_EQ(stream.status, 2);
    EXPECT_NE(stream.err.find("pixels tall, more than the 32767 viewers and converters open in one picture, and - takes one picture: "
                              "name a .svg file for a picture a page each, or a .pdf file, or engrave the region's measures alone "
                              "(without --whole-score)"),
              std::string::npos)
        << stream.err;
    EXPECT_TRUE(stream.out.empty());

    ASSERT_EQ(Run({"run", "Playback OFF", score.string(), "--region", "3-4", "--notation", svg.string()}).status, 0);
    Picture picture;
    LoadPicture(svg, picture);
    EXPECT_LT(picture.document.document_element().attribute("height").as_double(), 3000);
    EXPECT_EQ(picture.document.select_nodes("//*[@class='note']").size(), 16u);  // measures 2 to 5
}

// Another program plays the written document as edited: Verovio, run on it alone, leaves out
// every silenced note. And commands chain on MusicXML as on JSON: two commands on the
// written documents leave the flags two commands leave on the JSON score.
TEST_F(QuorlaSim, TheWrittenMusicXmlPlaysAsEditedAndChainsAsJsonDoes) {
    const std::string score = kData + kPrelude.score;
    Document document;
    Read(score, document);
    const fs::path written = folder / "silenced.musicxml", job = folder / "job", midi = job / "playback.mid";
    ASSERT_EQ(Run({"run", kPrelude.command, "--score", score, "--region", kPrelude.region.text, "--musicxml-out", written.string()}).status, 0);
    fs::create_directories(job);
    fs::copy_file(written, job / "playback.musicxml");
    const Outcome engraved = RunCommandLine({job.string()}, "", "node " + Quoted(REGIONFLAGS_SOURCE_DIR "/sim/output/engrave/engrave.mjs"));
    ASSERT_EQ(engraved.status, 0) << engraved.err;
    const Midi heard = ReadMidi(Slurp(midi));
    std::multiset<std::pair<long, int>> plays, silenced;
    for (const DocumentNote& n : document.notes)
        if (!n.rest && !HasTie(n.node, "stop"))
            (kPrelude.region.Holds(n) ? silenced : plays).insert({std::lround(n.quarters * heard.ticksPerQuarter), MidiKey(n.node)});
    ASSERT_GT(silenced.size(), 10u);
    for (const auto& note : plays) EXPECT_GE(heard.notes.count(note), plays.count(note)) << "tick " << note.first << ", key " << note.second;
    for (const auto& note : silenced)
        EXPECT_EQ(heard.notes.count(note), plays.count(note)) << "tick " << note.first << ", key " << note.second << " sounds";

    // Spacing OFF over one region, then Playback ON over another that overlaps the silenced one.
    const std::vector<std::vector<std::string>> commands = {{"Spacing OFF", "--region", "2:1-6:2"}, {"Playback ON", "--region", "5:1-8:1"}};
    std::string json = (folder / "start.json").string(), musicxml = written.string();
    ASSERT_EQ(Run({"run", kPrelude.command, "--score", score, "--region", kPrelude.region.text, "--out", json}).status, 0);
    for (size_t k = 0; k < commands.size(); ++k) {
        std::vector<std::string> onJson = {"run"}, onMusicXml = {"run"};
        const std::string nextJson = (folder / ("step" + std::to_string(k) + ".json")).string();
        const std::string nextMusicXml = (folder / ("step" + std::to_string(k) + ".musicxml")).string();
        onJson.insert(onJson.end(), commands[k].begin(), commands[k].end());
        onMusicXml.insert(onMusicXml.end(), commands[k].begin(), commands[k].end());
        onJson.insert(onJson.end(), {"--score", json, "--out", nextJson});
        onMusicXml.insert(onMusicXml.end(), {"--score", musicxml, "--musicxml-out", nextMusicXml});
        ASSERT_EQ(Run(onJson).status, 0);
        const Outcome chained = Run(onMusicXml);
        ASSERT_EQ(chained.status, 0) << chained.err;
        json = nextJson;
        musicxml = nextMusicXml;
    }
    const fs::path fromMusicXml = folder / "from-musicxml.json";
    ASSERT_EQ(Run({"run", "Playback OFF", "--score", musicxml, "--region", "1:1-1:1@0", "--out", fromMusicXml.string()}).status, 0);
    const nlohmann::json a = nlohmann::json::parse(Slurp(json)), b = nlohmann::json::parse(Slurp(fromMusicXml));
    EXPECT_EQ(a, b);
    EXPECT_NE(Slurp(json).find("\"flags\""), std::string::npos);
}

// The undo, as a musician makes it: Playback OFF written as MusicXML, then Playback ON over the
// same region of that file plays what the original plays. The MIDI is made from the flags
// after the command, not from the marks the file came with.
TEST_F(QuorlaSim, TheUndoOfASilencePlaysAgain) {
    const std::string score = kData + kPrelude.score;
    const fs::path silenced = folder / "silenced.musicxml", undone = folder / "undone.mid", original = folder / "original.mid",
                   still = folder / "still.mid";
    ASSERT_EQ(Run({"run", "Playback OFF", "--score", score, "--region", kPrelude.region.text, "--musicxml-out", silenced.string(),
                   "--midi", still.string()}).status, 0);
    ASSERT_EQ(Run({"run", "Playback ON", "--score", silenced.string(), "--region", kPrelude.region.text, "--midi", undone.string()}).status, 0);
    ASSERT_EQ(Run({"run", "Playback ON", "--score", score, "--region", kPrelude.region.text, "--midi", original.string()}).status, 0);
    const Midi before = ReadMidi(Slurp(original)), after = ReadMidi(Slurp(undone)), quiet = ReadMidi(Slurp(still));
    EXPECT_LT(quiet.notes.size() + 10, before.notes.size());
    EXPECT_EQ(after.notes, before.notes);
}

// MuseScore 3, the other player musicians open MusicXML in, is told no marking of a note that
// silences it and keeps it: it takes a note's dynamics of 0 (and of less than 1) as absent and
// reads no other mark the format offers for it, alone or together; and it reads a note that
// print-spacing="no" marks as an invisible rest, dropping the note. Every marking tried is
// here; the README says what MuseScore does with each of ours. The day one of them silences
// the note and keeps it, this fails and the marking can be written.
TEST_F(QuorlaSim, MuseScoreHasNoMarkingThatSilencesANoteAndKeepsIt) {
    if (std::string(MSCORE3).empty()) GTEST_SKIP() << "musescore3 is not installed (scripts/test installs it)";
    const std::string plain = "<pitch><step>C</step><octave>5</octave></pitch><duration>1</duration><type>quarter</type>";
    struct Marking {
        const char* name;
        std::string note;
        bool heard;  // false: dropped, an invisible rest in its place
    };
    const Marking markings[] = {
        {"none", "<note>" + plain + "</note>", true},
        {"dynamics 0", "<note dynamics=\"0\">" + plain + "</note>", true},
        {"dynamics 0.4", "<note dynamics=\"0.4\">" + plain + "</note>", true},
        {"dynamics and attack 0, end-dynamics 0", "<note dynamics=\"0\" end-dynamics=\"0\" attack=\"0\">" + plain + "</note>", true},
        {"not printed", "<note print-object=\"no\" dynamics=\"0\">" + plain + "</note>", true},
        {"not spaced", "<note print-spacing=\"no\">" + plain + "</note>", false},
        {"played muted", "<note>" + plain + "<play><mute>on</mute></play></note>", true},
        {"other play", "<note>" + plain + "<play><other-play type=\"silent\">0</other-play></play></note>", true},
        {"a cue note", "<note><cue/>" + plain + "</note>", true},
        {"the sound's dynamics 0 around it",
         "<direction><direction-type><dynamics><pp/></dynamics></direction-type><sound dynamics=\"0\"/></direction><note>" + plain +
             "</note><direction><direction-type><dynamics><f/></dynamics></direction-type><sound dynamics=\"88.89\"/></direction>",
         true},
    };
    for (const Marking& m : markings) {
        SCOPED_TRACE(m.name);
        const fs::path score = folder / "marked.musicxml", midi = folder / "marked.mid";
        std::ofstream(score) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><score-partwise version=\"3.1\"><part-list><score-part "
                                "id=\"P1\"><part-name>Flute</part-name></score-part></part-list><part id=\"P1\"><measure number=\"1\">"
                                "<attributes><divisions>1</divisions><time><beats>2</beats><beat-type>4</beat-type></time><clef><sign>G"
                                "</sign><line>2</line></clef></attributes>"
                             << m.note << "<note><pitch><step>D</step><octave>5</octave></pitch><duration>1</duration><type>quarter</type>"
                             << "</note></measure></part></score-partwise>\n";
        fs::remove(midi);
        const Outcome o = RunCommandLine({"-o", midi.string(), score.string()}, "", "env QT_QPA_PLATFORM=offscreen " + Quoted(MSCORE3));
        ASSERT_EQ(o.status, 0) << o.err;
        const Midi heard = ReadMidi(Slurp(midi));
        std::multiset<std::pair<long, int>> expected = {{heard.ticksPerQuarter, 74}};
        if (m.heard) expected.insert({0, 72});
        EXPECT_EQ(heard.notes, expected);
    }
}

// The original back: each command undone by its opposite over the same region, written
// without colours, leaves the document the score came as, byte for byte (inside the archive
// where it came compressed).
TEST_F(QuorlaSim, UndoneWithoutColoursTheDocumentIsTheOriginal) {
    for (const std::string& name : {std::string("MozartTrio.musicxml"), std::string("bach-bwv846-prelude.mxl")}) {
        SCOPED_TRACE(name);
        const std::string ending = name.substr(name.rfind('.'));
        std::string score = kData + name;
        int step = 0;
        for (const auto& [command, region] : std::vector<std::pair<const char*, const char*>>{
                 {"Playback OFF", "3-9"}, {"Spacing OFF", "2:1-5:2"}, {"Playback ON", "3-9"}, {"Spacing ON", "2:1-5:2"}}) {
            const std::string written = (folder / ("step" + std::to_string(step++) + ending)).string();
            ASSERT_EQ(Run({"run", command, score, "--region", region, "--without-colours", "--musicxml-out", written}).status, 0);
            score = written;
        }
        EXPECT_EQ(DocumentText(score), DocumentText(kData + name));
        const std::string coloured = (folder / ("coloured" + ending)).string();
        ASSERT_EQ(Run({"run", "Playback ON", score, "--region", "3-9", "--musicxml-out", coloured}).status, 0);
        EXPECT_EQ(DocumentText(coloured), DocumentText(kData + name));  // nothing changed, nothing coloured
    }
}

// A note's own loudness survives the silence: Playback OFF keeps dynamics="50" in the note
// (an instruction other programs pass over) while it marks 0, and Playback ON gives it back,
// in UTF-8 edited in place and in UTF-16 written again.
TEST_F(QuorlaSim, ANotesOwnDynamicsComeBackWithPlaybackOn) {
    const std::string score =
        "<?xml version=\"1.0\"?>\n<score-partwise version=\"3.1\"><part-list><score-part id=\"P1\"><part-name>Flute</part-name>"
        "</score-part></part-list><part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions></attributes>\n"
        "<note dynamics=\"50\" default-x=\"1\"><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration></note>\n"
        "<note><pitch><step>D</step><octave>5</octave></pitch><duration>1</duration></note></measure></part></score-partwise>\n";
    std::string utf16 = "\xFF\xFE";
    for (const char c : score) utf16 += c, utf16 += '\0';
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"utf8", score}, {"utf16", utf16}}) {
        SCOPED_TRACE(name);
        const fs::path original = folder / (name + ".musicxml"), off = folder / (name + "-off.musicxml"), on = folder / (name + "-on.musicxml");
        std::ofstream(original, std::ios::binary) << bytes;
        ASSERT_EQ(Run({"run", "Playback OFF", original.string(), "--without-colours", "--musicxml-out", off.string()}).status, 0);
        pugi::xml_document silenced;
        ASSERT_TRUE(silenced.load_file(off.c_str(), pugi::parse_default | pugi::parse_pi));
        const pugi::xml_node first = silenced.select_node("//note").node();
        EXPECT_STREQ(first.attribute("dynamics").value(), "0");
        EXPECT_STREQ(first.first_child().name(), "quorla-sim-dynamics");
        EXPECT_STREQ(first.first_child().value(), "50");
        ASSERT_EQ(Run({"run", "Playback ON", off.string(), "--without-colours", "--musicxml-out", on.string()}).status, 0);
        EXPECT_EQ(Slurp(on), bytes);
    }
}

// The written MusicXML is the document as it came but for the marks, whatever its encoding
// and whatever its prolog and epilog quote: in UTF-8, UTF-16 and UTF-32 of either order with
// and without a byte order mark, and ISO-8859-1; a DOCTYPE, an instruction and comments
// quoting the root's tags, an end tag with a space, CRLF line breaks. Each written file
// reads again with the flags the command left, and the command undone gives back the bytes.
TEST_F(QuorlaSim, TheWrittenMusicXmlKeepsEveryEncodingAndShapeOfTheDocument) {
    const std::string body =
        "<part-list><score-part id=\"P1\"><part-name>Fl\xC3\xB6te</part-name></score-part></part-list>\r\n<part id=\"P1\">"
        "<measure number=\"1\"><attributes><divisions>1</divisions></attributes>\r\n<note><pitch><step>C</step><octave>5</octave>"
        "</pitch><duration>1</duration></note>\r\n<note><pitch><step>D</step><octave>5</octave></pitch><duration>1</duration></note>"
        "</measure></part>";
    const std::string shapes[] = {
        "<score-partwise>" + body + "</score-partwise>",
        "<!DOCTYPE score-partwise [<!ENTITY x \"<score-partwise>\">]>\r\n<score-partwise>" + body + "</score-partwise >",
        "<?note <score-partwise ?>\r\n<!-- <score-partwise> --><score-partwise>" + body + "</score-partwise><!-- </score-partwise> -->\r\n",
    };
    struct Encoding {
        const char* name;  // as iconv knows it
        const char* declared;
        std::string bom;
    };
    const Encoding encodings[] = {
        {"UTF-8", "UTF-8", ""}, {"UTF-8", "UTF-8", "\xEF\xBB\xBF"},
        {"UTF-16LE", "UTF-16", ""}, {"UTF-16LE", "UTF-16", std::string("\xFF\xFE", 2)},
        {"UTF-16BE", "UTF-16", ""}, {"UTF-16BE", "UTF-16", std::string("\xFE\xFF", 2)},
        {"UTF-32LE", "UTF-32", std::string("\xFF\xFE\0\0", 4)}, {"UTF-32BE", "UTF-32", std::string("\0\0\xFE\xFF", 4)},
        {"ISO-8859-1", "ISO-8859-1", ""},
    };
    auto recoded = [](const std::string& utf8, const char* to) {
        iconv_t converter = iconv_open(to, "UTF-8");
        std::string out(utf8.size() * 4 + 8, '\0');
        char* in = const_cast<char*>(utf8.data());
        char* at = out.data();
        size_t inLeft = utf8.size(), outLeft = out.size();
        iconv(converter, &in, &inLeft, &at, &outLeft);
        iconv_close(converter);
        out.resize(out.size() - outLeft);
        return out;
    };
    int k = 0;
    for (const Encoding& e : encodings)
        for (const std::string& shape : shapes) {
            const std::string text = "<?xml version=\"1.0\" encoding=\"" + std::string(e.declared) + "\"?>\r\n" + shape;
            const std::string bytes = e.bom + recoded(text, e.name);
            SCOPED_TRACE(std::string(e.name) + (e.bom.empty() ? "" : " with its BOM") + ", shape " + std::to_string(k % 3));
            const fs::path original = folder / ("score" + std::to_string(k) + ".musicxml"), off = folder / ("off" + std::to_string(k) + ".musicxml"),
                           on = folder / ("on" + std::to_string(k) + ".musicxml");
            ++k;
            std::ofstream(original, std::ios::binary) << bytes;
            const Outcome silenced = Run({"run", "Playback OFF", original.string(), "--region", "1:1@0-1:1@1", "--without-colours",
                                          "--musicxml-out", off.string()});
            ASSERT_EQ(silenced.status, 0) << silenced.err;
            const std::string written = Slurp(off);
            EXPECT_EQ(written.substr(0, e.bom.size()), e.bom);
            pugi::xml_document reread;
            EXPECT_TRUE(reread.load_buffer(written.data(), written.size()));
            const Outcome shown = Run({"show", off.string(), "--json"});
            ASSERT_EQ(shown.status, 0) << shown.err;
            EXPECT_EQ(nlohmann::json::parse(shown.out)["flagged"]["notesWithoutPlayback"], 1);
            ASSERT_EQ(Run({"run", "Playback ON", off.string(), "--region", "1:1@0-1:1@1", "--without-colours", "--musicxml-out", on.string()}).status, 0);
            EXPECT_EQ(Slurp(on), bytes);
        }
}

// The same run writes the same bytes, seconds apart: every output, the new .mxl archive and
// the PDF (whose dates are fixed) among them.
TEST_F(QuorlaSim, TheSameRunWritesTheSameBytes) {
    std::map<std::string, std::string> first;
    for (int run = 0; run < 2; ++run) {
        const fs::path at = folder / std::to_string(run);
        fs::create_directories(at);
        const Outcome o = Run({"run", "Playback OFF", trio, "--region", "3-5", "--out", (at / "e.json").string(), "--svg", (at / "p.svg").string(),
                               "--notation", (at / "n.pdf").string(), "--musicxml-out", (at / "e.mxl").string(), "--midi", (at / "e.mid").string()});
        ASSERT_EQ(o.status, 0) << o.err;
        for (const char* name : {"e.json", "p.svg", "n.pdf", "e.mxl", "e.mid"}) {
            if (run == 0) first[name] = Slurp(at / name);
            else EXPECT_TRUE(Slurp(at / name) == first[name]) << name << " differs";
        }
        if (run == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // past the archive's two-second clock
    }
}

// Verovio reads partwise scores only: a timewise one reaches it as its partwise transformation.
TEST_F(QuorlaSim, ATimewiseScoreIsEngravedAndPlayed) {
    const std::string score = kData + "x6-Timewise.xml";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(score.c_str()));
    const size_t notes = document.select_nodes("//note[not(rest)]").size();
    ASSERT_GT(notes, 0u);
    const fs::path svg = folder / "timewise.svg", midi = folder / "timewise.mid";
    ASSERT_EQ(Run({"run", "Playback ON", "--score", score, "--notation", svg.string(), "--midi", midi.string()}).status, 0);
    Picture picture;
    LoadPicture(svg, picture);
    EXPECT_EQ(picture.document.select_nodes("//*[@class='note']").size(), notes);
    EXPECT_EQ(ReadMidi(Slurp(midi)).notes.size(), notes - document.select_nodes("//note[tie/@type='stop']").size());
}

// A TMPDIR that names no folder, or one this user cannot write in: the engraver's files go
// to /tmp, and every output is made.
TEST_F(QuorlaSim, EngravesWhenTmpdirIsNoFolder) {
    std::ofstream(folder / "a-file") << "x";
    for (const fs::path& tmpdir : {folder / "missing", folder / "a-file"}) {
        const fs::path svg = folder / "n.svg", midi = folder / "n.mid", shown = folder / "shown.svg";
        const std::string environment = "TMPDIR=" + Quoted(tmpdir.string());
        const Outcome run = Run({"run", "2", "--score", trio, "--notation", svg.string(), "--midi", midi.string()}, "", environment);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Run({"show", "--score", trio, "--notation", shown.string()}, "", environment).status, 0);
        for (const fs::path& made : {svg, midi, shown}) {
            EXPECT_GT(fs::exists(made) ? fs::file_size(made) : 0u, 0u) << made;
            fs::remove(made);
        }
    }
}

// SIGINT, SIGTERM or SIGKILL while Verovio engraves: the engraving stops, the user's old
// files are as they were, and no file or process of the engraver's is left behind.
TEST_F(QuorlaSim, AStopWhileEngravingKeepsTheOldFiles) {
    const fs::path temporary = folder / "tmp";
    // An engraver that never ends once it has begun: the stop lands while engraving however
    // slowly the test itself is scheduled, which Verovio's own quick answer cannot promise.
    const fs::path engraver = folder / "engraver", begun = folder / "begun";
    fs::create_directories(engraver / "node_modules" / "verovio");
    std::ofstream(engraver / "node_modules" / "verovio" / "package.json") << "{}";
    std::ofstream(engraver / "stalls.mjs") << "import { writeFileSync } from 'fs';\n"
                                              "writeFileSync(process.env.ENGRAVING_BEGUN, 'begun');\n"
                                              "setInterval(() => {}, 1000);\n";
    // Whether a process still running (not a zombie) names `text` on its command line.
    auto running = [](const std::string& text) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string line = Slurp(entry.path() / "cmdline"), stat = Slurp(entry.path() / "stat");
            const size_t state = stat.rfind(')');
            if (line.find(text) != std::string::npos && state != std::string::npos && stat.compare(state, 3, ") Z") != 0) return true;
        }
        return false;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        fs::create_directories(temporary);
        const fs::path svg = folder / "notation.svg", midi = folder / "playback.mid";
        std::ofstream(svg) << "old picture";
        std::ofstream(midi) << "old playback";
        fs::remove(begun);
        std::string tmpdir = "TMPDIR=" + temporary.string(), chosen = "QUORLA_SIM_ENGRAVER=" + (engraver / "stalls.mjs").string(),
                    mark = "ENGRAVING_BEGUN=" + begun.string();
        std::vector<std::string> args = {QUORLA_SIM, "run", kPrelude.command, "--score", kData + kPrelude.score,
                                         "--notation", svg.string(), "--midi", midi.string()};
        std::vector<char*> argv, environment{tmpdir.data(), chosen.data(), mark.data()};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string(*variable).rfind("TMPDIR=", 0) != 0 && std::string(*variable).rfind("QUORLA_SIM_ENGRAVER=", 0) != 0)
                environment.push_back(*variable);
        environment.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const fs::path err = folder / "stderr";
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, QUORLA_SIM, &files, nullptr, argv.data(), environment.data()), 0);
        posix_spawn_file_actions_destroy(&files);
        for (int wait = 0; wait < 6000 && !fs::exists(begun); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(begun)) << "the engraver never began";
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (signal == SIGKILL) {
            // Nothing to answer with: Node.js ends with it, and the folder goes after them.
            EXPECT_TRUE(WIFSIGNALED(status));
            for (int wait = 0; wait < 1000 && (running(temporary.string()) || !fs::is_empty(temporary)); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(running(temporary.string())) << "the engraver works on alone";
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
            const std::string said = Slurp(err);
            EXPECT_NE(said.find(std::string("stopped by SIG") + sigabbrev_np(signal) + " while engraving; none of the outputs was written"),
                      std::string::npos) << said;
            EXPECT_NE(said.find("; left as they were: " + svg.string() + ", " + midi.string()), std::string::npos) << said;
        }
        EXPECT_EQ(Slurp(svg), "old picture");
        EXPECT_EQ(Slurp(midi), "old playback");
        EXPECT_TRUE(fs::is_empty(temporary));
    }
}

// Each way the engraver can fail told apart in one line, with a few lines of its own at most:
// the score refused, out of memory (Node.js given 3 GB of address space, too little for
// Verovio's memory), ended from outside, Node.js too old; and a score too large for one job
// refused before Node.js starts.
TEST_F(QuorlaSim, TheEngraversFailuresAreToldApart) {
    const fs::path engraver = folder / "engraver", bin = folder / "bin";
    fs::create_directories(engraver / "node_modules" / "verovio");
    fs::create_directories(bin);
    std::ofstream(engraver / "node_modules" / "verovio" / "package.json") << "{}";
    std::ofstream(engraver / "refuses.mjs") << "process.stderr.write('line 1\\nline 2\\nline 3\\nline 4\\n');\nprocess.exit(10);\n";
    std::ofstream(engraver / "killed.mjs") << "process.kill(process.pid, 'SIGKILL');\n";
    std::ofstream(engraver / "no-pages.mjs") << "console.log('pages 0');\n";
    std::ofstream(engraver / "pages-unsaid.mjs") << "console.log('pages many');\n";
    const std::string path = std::getenv("PATH");
    std::string parts = "<score-partwise><part-list>", music;
    for (int part = 1; part <= 101; ++part) {
        const std::string id = "P" + std::to_string(part);
        parts += "<score-part id=\"" + id + "\"><part-name>" + id + "</part-name></score-part>";
        music += "<part id=\"" + id + "\"><measure number=\"1\"><note><rest/><duration>1</duration></note></measure></part>";
    }
    std::ofstream(folder / "wide.musicxml") << parts + "</part-list>" + music + "</score-partwise>";
    std::string verses;
    for (int verse = 1; verse <= 50001; ++verse) verses += "<lyric number=\"" + std::to_string(verse) + "\"><text>la</text></lyric>";
    std::ofstream(folder / "sung.musicxml") << "<score-partwise><part-list><score-part id=\"P1\"><part-name>Voice</part-name></score-part>"
                                               "</part-list><part id=\"P1\"><measure number=\"1\"><note><pitch><step>C</step><octave>4"
                                               "</octave></pitch><duration>1</duration>" + verses + "</note><note><pitch><step>D</step>"
                                               "<octave>4</octave></pitch><duration>1</duration>" + verses + "</note></measure></part></score-partwise>";
    struct Case {
        const char* what;
        const char* node;      // a node of the test's own in PATH before the real one: a shell script's body
        const char* engraver;  // a script in place of Verovio's own, or null
        const char* score;     // in the test's folder, or null for the trio
        const char* message;
        const char* unsaid;    // what the message leaves out
    };
    const Case cases[] = {
        {"refused", nullptr, "refuses.mjs", nullptr, "Verovio refused the score: line 1 / line 2 / line 3; none of the outputs", "line 4"},
        {"out of memory", "ulimit -v 3000000; PATH=\"$REAL_PATH\" exec node \"$@\"", nullptr, nullptr,
         "Verovio ran out of memory engraving the score; none of the outputs", "Aborted"},
        {"ended from outside", nullptr, "killed.mjs", nullptr, "Verovio was ended by SIGKILL from outside quorla-sim", "Verovio refused"},
        {"no pages", nullptr, "no-pages.mjs", nullptr, "Verovio answered that it drew 0 pages, which cannot be", "Segmentation"},
        {"pages unsaid", nullptr, "pages-unsaid.mjs", nullptr, "Verovio answered that it drew many pages, which cannot be", "Segmentation"},
        {"too old", "[ \"$1\" = --version ] && { echo v12.22.9; exit 0; }; echo 'SyntaxError: Unexpected reserved word' >&2; exit 1",
         nullptr, nullptr, "Node.js v12.22.9 is too old for Verovio, which needs 14.18 or later", "SyntaxError"},
        {"too large", "echo started > \"$0.started\"; exit 1", nullptr, "wide.musicxml",
         "the measures to engrave hold 101 notes on 101 staves; Verovio is handed at most 100000 notes and 100 staves at once", "started"},
        {"too many verses", "echo started > \"$0.started\"; exit 1", nullptr, "sung.musicxml",
         "the measures to engrave hold 100002 lyric syllables and directions; Verovio is handed at most 100000 at once", "started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string environment = "REAL_PATH=" + Quoted(path);
        if (c.node != nullptr) {
            std::ofstream(bin / "node") << "#!/bin/sh\n" << c.node << "\n";
            fs::permissions(bin / "node", fs::perms::owner_all);
            environment += " PATH=" + Quoted(bin.string() + ":" + path);
        }
        if (c.engraver != nullptr) environment += " QUORLA_SIM_ENGRAVER=" + Quoted((engraver / c.engraver).string());
        const fs::path svg = folder / "n.svg";
        const std::string score = c.score != nullptr ? (folder / c.score).string() : trio;
        const Outcome o = Run({"run", "2", "--score", score, "--notation", svg.string()}, "", environment);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find(c.unsaid), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.find("left as"), std::string::npos) << "no file was there to keep: " << o.err;
        EXPECT_FALSE(fs::exists(svg));
        EXPECT_FALSE(fs::exists(bin / "node.started"));
    }
}

// Limits of quorla-sim's own that Node.js inherits are named when the engraving fails by
// them: too few open files (Node.js crashes or fails), too few processes (it cannot start).
// The process limit binds an ordinary user alone: that row runs as one.
TEST_F(QuorlaSim, TheEngraversFailureByALimitNamesTheLimit) {
    fs::permissions(folder, fs::perms::all);
    const std::string svg = (folder / "n.svg").string();
    struct Case {
        std::string before;  // the shell's words before quorla-sim
        std::string message;
    };
    std::vector<Case> cases = {{"ulimit -n 14; ", "open files are limited to 14 (ulimit -n), fewer than the 32 Node.js needs to engrave"}};
    if (geteuid() == 0)
        // A user of its own (no other process counts against its limit), at two: the shell
        // become quorla-sim and its work folder's janitor, and no room for Node.js.
        cases.push_back({"setpriv --reuid=65533 --regid=65533 --clear-groups bash -c 'ulimit -u 2 && exec \"$0\" \"$@\"' ",
                         "Node.js (node) could not be started: Resource temporarily unavailable (the limit on this user's processes, ulimit -u, is reached)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const Outcome o = RunCommandLine({"run", "2", "--score", trio, "--notation", svg}, "", c.before + Quoted(QUORLA_SIM));
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("from outside"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(svg));
    }
}

// An engraver that leaves a program of its own holding its output open is not waited for
// once it has ended, and what it left ends with it: the run ends, nothing left running.
TEST_F(QuorlaSim, WhatTheEngraverLeavesRunningEndsWithIt) {
    const fs::path engraver = folder / "engraver";
    fs::create_directories(engraver / "node_modules" / "verovio");
    std::ofstream(engraver / "node_modules" / "verovio" / "package.json") << "{}";
    const std::string marker = "600.4242" + std::to_string(getpid());
    std::ofstream(engraver / "leaves.mjs") << "import { spawn } from 'child_process';\n"
                                              "spawn('sleep', ['" << marker << "'], { stdio: ['ignore', 'inherit', 'inherit'] }).unref();\n"
                                              "console.log('pages 0');\n";
    const Outcome o = Run({"run", "2", "--score", trio, "--notation", (folder / "n.svg").string()}, "",
                          "QUORLA_SIM_ENGRAVER=" + Quoted((engraver / "leaves.mjs").string()));
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("Verovio answered that it drew 0 pages"), std::string::npos) << o.err;
    const Outcome left = RunCommandLine({"-f", "[s]leep " + marker}, "", "pgrep");  // [s]: never the shell that asks
    EXPECT_NE(left.status, 0) << "left running: " << left.out;
}

// On a terminal, the engraver's steps are named as they end; elsewhere nothing is drawn.
TEST_F(QuorlaSim, TheEngraversStepsShowOnATerminal) {
    const fs::path svg = folder / "n.svg", midi = folder / "n.mid";
    const Outcome terminal = RunOnTerminal({"run", "2", "--score", trio, "--notation", svg.string(), "--midi", midi.string()});
    const std::string& shown = terminal.out;
    EXPECT_EQ(terminal.status, 0) << shown;
    for (const char* step : {"Verovio: starting", "Verovio: laying out the pages", "Verovio: page 1 of ", "Verovio: rendering the MIDI"})
        EXPECT_NE(shown.find(step), std::string::npos) << step << " not in: " << shown;
    const Outcome piped = Run({"run", "2", "--score", trio, "--notation", svg.string()});
    EXPECT_EQ(piped.err.find("Verovio:"), std::string::npos) << piped.err;
}

TEST_F(QuorlaSim, NotationNeedsAMusicXmlScoreAndSaysWhatToInstall) {
    const fs::path out = folder / "out";
    for (const char* option : {"--notation", "--musicxml-out", "--midi"}) {
        const Outcome o = Run({"run", "Playback OFF", "--generate", "4x2", option, out.string()});
        EXPECT_EQ(o.status, 2) << option;
        EXPECT_NE(o.err.find(std::string(option) + " needs a MusicXML score"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("--svg"), std::string::npos) << o.err;
    }
    // Without Node.js on the path: what to install, and nothing written.
    const std::string score = kData + "01a-Pitches-Pitches.xml";
    const Outcome missing = Run({"run", "Playback OFF", "--score", score, "--notation", out.string(), "--plugin", REGIONFLAGS_SO, "--json"},
                                "", "PATH=/nonexistent");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("Node.js"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("npm ci"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
