/*
 * Turns a partwise MusicXML score, plain or taken from a compressed archive, into a score of
 * staves, measures and layers. A first pass over the parts counts their staves and the longest
 * part's measures, which sizes the score. A second pass runs one PartReader per part: it walks
 * each measure with a time cursor, gives each voice a layer and gathers pending entries into one
 * map keyed by score staff, measure and layer. Last, each cell's entries are sorted by position
 * and written into the score, and whatever was left out is reported as a warning.
 */
#include "sim/musicxml_import.h"

#include <algorithm>
#include <array>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "sim/output_file.h"
#include "sim/input_error.h"
#include "sim/musicxml_archive.h"
#include "sim/text_position.h"

namespace sim {
namespace {

// An entry before it is written: its position on the score's scale, and how many notes it holds, 0
// for a rest.
struct PendingEntry {
    int32_t position;
    int notes;
};

using Cell = std::tuple<int, int, int>;  // staff, measure, layer

// Reads one part. `frames` and `warnings` are shared by the readers of every part and outlive each
// of them, while the voice-to-layer maps carry over from measure to measure within this part only.
struct PartReader {
    const std::string& file;
    std::string partName;
    int firstStaff;  // of the whole score, for this part's staff 1
    std::map<Cell, std::vector<PendingEntry>>& frames;
    std::vector<std::string>& warnings;
    int entries = 0;
    std::map<std::pair<int, std::string>, int> layerOfVoice;  // (staff, voice): the layer it last had
    std::map<int, std::array<bool, standin::kLayers>> layerTaken;  // per staff: ever given to a voice

    void Warn(int staff, int measure, const std::string& what) {
        warnings.push_back(file + ": " + partName + (staff > 0 ? " staff " + std::to_string(staff) : "") + " measure " +
                           std::to_string(measure) + ": " + what);
    }

    // The layer of a voice on a staff in this measure, `inMeasure` holding the voice each
    // layer of the staff has in it so far: the voice's own layer from earlier measures
    // where it is free, else a layer no voice of the staff has had, else any layer free in
    // this measure; -1 for a fifth voice in one measure.
    int LayerOf(int staff, const std::string& voice, std::array<std::string, standin::kLayers>& inMeasure) {
        // A voice already placed in this measure keeps its layer. For example, voices 1 and 2 in
        // measure 1 get layers 0 and 1; if measure 2 opens with voice 3, it gets layer 2, and
        // voice 2 then gets its own layer 1 back.
        for (size_t layer = 0; layer < inMeasure.size(); ++layer)
            if (inMeasure[layer] == voice) return static_cast<int>(layer);
        auto take = [&](size_t layer) {
            inMeasure[layer] = voice;
            layerTaken[staff][layer] = true;
            layerOfVoice[{staff, voice}] = static_cast<int>(layer);
            return static_cast<int>(layer);
        };
        const auto known = layerOfVoice.find({staff, voice});
        if (known != layerOfVoice.end() && inMeasure[static_cast<size_t>(known->second)].empty())
            return take(static_cast<size_t>(known->second));
        for (size_t layer = 0; layer < inMeasure.size(); ++layer)
            if (!layerTaken[staff][layer]) return take(layer);
        for (size_t layer = 0; layer < inMeasure.size(); ++layer)
            if (inMeasure[layer].empty()) return take(layer);
        // Reached only when every layer already holds another voice in this measure.
        return -1;
    }

    void ReadMeasure(const pugi::xml_node& measureNode, int measure, long& divisions) {
        // The cursor and the onsets count in the part's divisions; `divisions` is carried in from
        // earlier measures, because one attributes element may set it for many measures.
        long cursor = 0, lastOnset = 0;
        // Entries are found again by cell and index rather than by reference, because later pushes
        // into the same frame may move its elements.
        std::map<std::pair<int, std::string>, std::pair<Cell, size_t>> lastEntry;  // (staff, voice) -> entry
        std::set<std::pair<int, std::string>> unmapped;
        std::map<int, std::array<std::string, standin::kLayers>> voicesInMeasure;  // per staff, by layer
        bool chordTooLarge = false;
        for (const pugi::xml_node& child : measureNode.children()) {
            const std::string name = child.name();
            if (name == "attributes") {
                const long d = child.child("divisions").text().as_int(0);
                if (d > 0) divisions = d;
            } else if (name == "backup") {
                // A backup longer than the time elapsed so far stops at the measure's start.
                cursor = std::max(0L, cursor - child.child("duration").text().as_int(0));
            } else if (name == "forward") {
                cursor += child.child("duration").text().as_int(0);
            } else if (name == "note") {
                const bool chord = child.child("chord") != nullptr;
                const bool grace = child.child("grace") != nullptr;
                const bool rest = child.child("rest") != nullptr;
                // A chord note starts with the note before it and, like a grace note, does not
                // move the cursor.
                const long onset = chord ? lastOnset : cursor;
                if (!chord) lastOnset = onset;
                if (!chord && !grace) cursor += child.child("duration").text().as_int(0);

                const std::string voice = child.child("voice") ? child.child("voice").text().as_string() : "1";
                // A missing voice counts as voice 1 and a missing staff as staff 1; a staff that
                // is not a positive number gives 0, and such a note is dropped.
                const int staff = child.child("staff") ? child.child("staff").text().as_int(0) : 1;
                if (staff < 1) {
                    Warn(0, measure, "a note on staff " + std::string(child.child_value("staff")) + " is left out");
                    continue;
                }
                const int layer = LayerOf(staff, voice, voicesInMeasure[staff]);
                if (layer < 0) {
                    // The warning is given once per staff and voice in a measure, however many
                    // notes that voice has.
                    if (unmapped.insert({staff, voice}).second)
                        Warn(staff, measure, "voice " + voice +
                                                 " is a fifth voice on this staff in this measure, which has four layers; its notes are left out");
                    continue;
                }
                const Cell cell{firstStaff + staff - 1, measure, layer};
                const auto key = std::make_pair(staff, voice);
                const auto previous = lastEntry.find(key);
                // A sounding chord note adds a note to the entry its voice last made rather than
                // starting an entry; a rest in a chord, or a chord note with no earlier entry,
                // becomes its own entry.
                if (chord && !rest && previous != lastEntry.end()) {
                    PendingEntry& entry = frames[previous->second.first][previous->second.second];
                    if (entry.notes < standin::kNoteSlots) {
                        ++entry.notes;
                    } else if (!chordTooLarge) {
                        chordTooLarge = true;
                        Warn(0, measure, "a chord of more than 12 notes; the notes beyond the 12th are left out");
                    }
                    continue;
                }
                // Rounds onset × positions per quarter ÷ divisions, with halves going up: adding
                // divisions before dividing by twice divisions rounds the result instead of
                // truncating it.
                const auto position = static_cast<int32_t>((2LL * onset * kPositionsPerQuarter + divisions) / (2 * divisions));
                std::vector<PendingEntry>& frame = frames[cell];
                frame.push_back({position, rest ? 0 : 1});
                lastEntry[key] = {cell, frame.size() - 1};
                ++entries;
            }
        }
    }
};

// As many staves as <staves> declares or the largest staff number a note uses.
int StavesOfPart(const pugi::xml_node& part) {
    // Must give the same count in both passes, because it both sizes the score and moves the next
    // part's first staff; a missing staves or staff element counts as 1.
    int staves = 1;
    for (const pugi::xml_node& measure : part.children("measure")) {
        for (const pugi::xml_node& attributes : measure.children("attributes"))
            staves = std::max(staves, attributes.child("staves").text().as_int(1));
        for (const pugi::xml_node& note : measure.children("note"))
            staves = std::max(staves, note.child("staff").text().as_int(1));
    }
    return staves;
}

std::string NameOfPart(const pugi::xml_node& root, const pugi::xml_node& part) {
    const std::string id = part.attribute("id").value();
    const pugi::xml_node scorePart = root.child("part-list").find_child_by_attribute("score-part", "id", id.c_str());
    const std::string name = scorePart.child_value("part-name");
    // For example "part P1 (Piano)", or just "part P1" where the part list gives no name or has no
    // matching entry.
    return "part " + id + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

bool LooksLikeMusicXml(const std::string& bytes, const std::string& path) {
    if (IsZipArchive(bytes)) return true;
    // The format is judged by content first, after an optional three-byte lead and any whitespace:
    // markup means MusicXML and an opening brace means JSON; only otherwise, empty input included,
    // does the file name decide.
    size_t start = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    start = bytes.find_first_not_of(" \t\r\n", start);
    if (start != std::string::npos && bytes[start] == '<') return true;
    if (start != std::string::npos && bytes[start] == '{') return false;
    auto endsWith = [&](const std::string& suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(".musicxml") || endsWith(".mxl") || endsWith(".xml");
}

ImportedScore ImportMusicXmlText(const std::string& text, const std::string& file) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed)
        throw InputError(file + ":" + LineAndColumn(text, static_cast<size_t>(parsed.offset)) + ": " + parsed.description());
    const pugi::xml_node root = document.document_element();
    const std::string rootName = root.name();
    if (rootName == "score-timewise")
        throw InputError(file + ": a timewise MusicXML score cannot be imported; only partwise scores map to staves");
    if (rootName != "score-partwise") throw InputError(file + ": not a MusicXML score (its root element is <" + rootName + ">)");

    ImportedScore imported;
    // Staves add up across parts, while measures is the longest part's count, so shorter parts get
    // no entries in their missing measures.
    int staves = 0, measures = 0;
    for (const pugi::xml_node& part : root.children("part")) {
        staves += StavesOfPart(part);
        measures = std::max(measures, static_cast<int>(std::distance(part.children("measure").begin(),
                                                                     part.children("measure").end())));
        ++imported.parts;
    }
    if (imported.parts == 0 || measures == 0) throw InputError(file + ": the score has no parts with measures");
    if (staves > 32767 || measures > 32767) throw InputError(file + ": more than 32767 staves or measures");

    std::map<Cell, std::vector<PendingEntry>> frames;
    int firstStaff = 1;
    for (const pugi::xml_node& part : root.children("part")) {
        // firstStaff shifts this part's staff numbers onto the score's: after a first part with
        // two staves, the second part's staff 1 is score staff 3.
        PartReader reader{file, NameOfPart(root, part), firstStaff, frames, imported.warnings, 0, {}, {}};
        long divisions = 1;
        int measure = 0;
        for (const pugi::xml_node& measureNode : part.children("measure")) reader.ReadMeasure(measureNode, ++measure, divisions);
        imported.entries += reader.entries;
        firstStaff += StavesOfPart(part);
    }

    imported.score = standin::MakeScore(staves, measures);
    uint32_t seed = 1;
    // The map orders cells by staff, then measure, then layer, so entries are written and seeded
    // in that order.
    for (auto& [cell, pending] : frames) {
        // The sort is stable, so entries at the same position keep the order in which they were
        // read.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const PendingEntry& a, const PendingEntry& b) { return a.position < b.position; });
        std::vector<standin::EntryBytes> entries;
        for (const PendingEntry& entry : pending)
            entries.push_back(standin::MakeEntry(entry.position, 0, std::vector<uint32_t>(static_cast<size_t>(entry.notes), 0), seed++));
        const auto& [staff, measure, layer] = cell;
        standin::SetEntries(imported.score.At(staff, measure, layer), std::move(entries));
    }
    return imported;
}

ImportedScore ImportMusicXmlBytes(const std::string& bytes, const std::string& file) {
    if (!IsZipArchive(bytes)) {
        const size_t start = bytes.find_first_not_of(" \t\r\n");
        // A file named .mxl that holds neither markup nor a ZIP archive gets its own message
        // instead of the XML parser's.
        const bool markup = start != std::string::npos && (bytes[start] == '<' || bytes.compare(start, 3, "\xEF\xBB\xBF") == 0);
        if (!markup && file.size() >= 4 && file.compare(file.size() - 4, 4, ".mxl") == 0)
            throw InputError(file + ": not a ZIP archive, as a compressed MusicXML (.mxl) file is");
        return ImportMusicXmlText(bytes, file);
    }
    const ArchivedScore archived = ReadCompressedMusicXml(bytes, file);
    return ImportMusicXmlText(archived.text, file + "/" + archived.member);
}

ImportedScore ImportMusicXml(const std::string& path) { return ImportMusicXmlBytes(ReadInput(path), path); }

}  // namespace sim
