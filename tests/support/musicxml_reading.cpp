/*
 * Gathers every note and rest of a MusicXML document with where it sounds, reading partwise and
 * timewise layouts alike, and gives a pitched note's MIDI key. DocumentText supplies the text to
 * parse, taken out of the archive when the file is compressed. NotesInDocument walks each part's
 * measures in order, carrying the divisions from one measure to the next and a running staff
 * offset from one part to the next.
 */
#include "tests/support/musicxml_reading.h"

#include <algorithm>
#include <cmath>

#include "sim/input/musicxml_archive.h"
#include "sim/common/user_files.h"

std::vector<DocumentNote> NotesInDocument(const pugi::xml_document& document) {
    const pugi::xml_node root = document.document_element();
    // A timewise document nests parts inside measures, so the part ids come from the first measure
    // and each part's measures are picked out of every measure by id.
    const bool timewise = std::string(root.name()) == "score-timewise";
    std::vector<std::string> ids;  // parts in order
    for (const pugi::xml_node& part : timewise ? root.child("measure").children("part") : root.children("part"))
        ids.push_back(part.attribute("id").value());
    std::vector<DocumentNote> notes;
    int firstStaff = 1;
    for (const std::string& id : ids) {
        std::vector<pugi::xml_node> measures;
        if (timewise) {
            for (const pugi::xml_node& measure : root.children("measure"))
                measures.push_back(measure.find_child_by_attribute("part", "id", id.c_str()));
        } else {
            for (const pugi::xml_node& measure : root.find_child_by_attribute("part", "id", id.c_str()).children("measure"))
                measures.push_back(measure);
        }
        // A first pass finds the most staves the part uses, from either a staves count or a note's
        // staff number, so the next part's staves begin after them: a two-staff part followed by a
        // one-staff part puts the latter on staff 3.
        int staves = 1;
        for (const pugi::xml_node& measure : measures)
            for (const pugi::xml_node& child : measure.children()) {
                if (std::string(child.name()) == "attributes") staves = std::max(staves, child.child("staves").text().as_int(1));
                if (std::string(child.name()) == "note") staves = std::max(staves, child.child("staff").text().as_int(1));
            }
        double divisions = 1, measureStart = 0;
        for (size_t m = 0; m < measures.size(); ++m) {
            double time = 0, previousOnset = 0, longest = 0;  // in quarter notes
            for (const pugi::xml_node& child : measures[m].children()) {
                const std::string name = child.name();
                // The duration is turned into quarters with the divisions in force before this
                // child, so a divisions change counts only for the children after it.
                const double length = child.child("duration").text().as_double(0) / divisions;
                if (name == "attributes" && child.child("divisions")) divisions = child.child("divisions").text().as_double(1);
                if (name == "backup") time = std::max(0.0, time - length);
                if (name == "forward") time += length;
                longest = std::max(longest, time);
                if (name != "note") continue;
                // A chord note takes the onset of the note before it and, like a grace note, does
                // not move time on, so the note after a grace note starts where the grace note
                // did.
                const double onset = child.child("chord") ? previousOnset : time;
                previousOnset = onset;
                if (!child.child("chord") && !child.child("grace")) time += length;
                longest = std::max(longest, time);
                // Onsets are rounded at 1024 to the quarter: a note 1.5 quarters into the measure
                // gets position 1536.
                notes.push_back({child, firstStaff + child.child("staff").text().as_int(1) - 1, static_cast<int>(m) + 1,
                                 static_cast<int32_t>(std::lround(onset * 1024)), measureStart + onset, child.child("rest") != nullptr});
            }
            // The measure is as long as the furthest any voice reached, so the next measure's
            // start does not depend on where backup left time.
            measureStart += longest;
        }
        firstStaff += staves;
    }
    return notes;
}

std::string DocumentText(const std::string& path) {
    std::string text = sim::ReadInput(path);
    if (sim::IsZipArchive(text)) text = sim::ReadCompressedMusicXml(text, path).text;
    return text;
}

int MidiKey(const pugi::xml_node& note) {
    const pugi::xml_node pitch = note.child("pitch");
    if (!pitch) return -1;
    const std::string step = pitch.child_value("step");
    // Each step letter's index in this string is its semitone above C: D, octave 4, alter 1 gives
    // 12 × 5 + 2 + 1 = 63.
    static const std::string kSteps = "C D EF G A B";
    const size_t semitone = step.empty() ? std::string::npos : kSteps.find(step[0]);
    if (semitone == std::string::npos) return -1;
    return 12 * (pitch.child("octave").text().as_int() + 1) + static_cast<int>(semitone) +
           static_cast<int>(std::lround(pitch.child("alter").text().as_double(0)));
}
