#include "sim/input/musicxml_import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <vector>
#include <set>

#include "sim/common/progress_bar.h"
#include "sim/common/user_files.h"
#include "sim/common/input_error.h"
#include "sim/input/score_limits.h"
#include "sim/input/measure_numbers.h"
#include "sim/input/musicxml_archive.h"
#include "sim/input/musicxml_flag_marks.h"
#include "sim/input/musicxml_notes.h"
#include "sim/input/text_position.h"
#include "sim/common/xml_memory.h"

namespace sim {
namespace {

struct PendingEntry {
    int32_t position;
    std::vector<uint32_t> noteFlags;  // none for a rest
    bool unspaced;                    // every note of it, or the rest, marked without spacing
};

using Cell = std::tuple<int, int, int>;  // staff, measure, layer

// A document note that became a note or rest of an entry, before the entries are sorted.
struct Origin {
    Cell cell;
    size_t pending;  // its entry's index in the cell's pending entries
    int slot;        // -1: a rest
    long serial;     // the note's number in the document
};

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Warnings, each kind told a few times and then summed up, so that a score with a million
// of one fault prints a handful of lines.
struct WarningLog {
    std::vector<std::string>& lines;
    std::map<std::string, long> told;  // by kind
    static constexpr long kMostTold = 3;

    void Add(const std::string& kind, const std::string& line) {
        if (++told[kind] <= kMostTold) lines.push_back(line);
    }
    void Summarise(const std::string& file) {
        for (const auto& [kind, count] : told)
            if (count > kMostTold)
                lines.push_back(file + ": and " + Thousands(count - kMostTold) + " more like it: " + kind);
    }
    static std::string Thousands(long n) {
        const std::string digits = std::to_string(n);
        std::string grouped;
        for (size_t k = 0; k < digits.size(); ++k) {
            if (k > 0 && (digits.size() - k) % 3 == 0 && digits[k - 1] != '-') grouped += ',';
            grouped += digits[k];
        }
        return grouped;
    }
};

// One <note> of a measure, placed in time: its onset in quarter notes from the measure's start.
struct NoteEvent {
    int staff;
    std::string voice;
    double onset;
    bool chord;
    bool rest;
    bool invisible;
    uint32_t flags;  // the note's flags as its marks say
    long chordOf;  // the serial of the note that began its chord
    long document;  // the note's number in the document
};

struct PartReader {
    const std::string& file;
    std::string partName;
    int firstStaff;  // of the whole score, for this part's staff 1
    std::map<Cell, std::vector<PendingEntry>>& frames;
    std::vector<Origin>& origins;
    // The notes' numbers in the document in the order they are read here; none: the same order.
    const std::vector<long>* documentOrder;
    long& notesRead;
    WarningLog& log;
    int entries = 0;
    std::map<std::pair<int, std::string>, int> layerOfVoice;  // (staff, voice): the layer it last had
    std::map<int, std::array<bool, standin::kLayers>> layerTaken;  // per staff: ever given to a voice

    void Warn(const std::string& kind, int staff, int measure, const std::string& what) {
        log.Add(kind, file + ": " + partName + (staff > 0 ? " staff " + std::to_string(staff) : "") + " measure " +
                          std::to_string(measure) + ": " + what);
    }

    // The layer of a voice on a staff in this measure, `inMeasure` holding the voice each
    // layer of the staff has in it so far: the voice's own layer from earlier measures
    // where it is free, else a layer no voice of the staff has had, else any layer free in
    // this measure; -1 when all four are taken.
    int LayerOf(int staff, const std::string& voice, std::array<std::string, standin::kLayers>& inMeasure) {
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
        return -1;
    }

    // A length in quarter notes from a <duration>, or nothing where it cannot be one: not a
    // number, negative, or beyond what a position reaches (then warned of). The time
    // signature bounds nothing: a cadenza or an unmeasured chant is one long measure.
    std::optional<double> Length(const pugi::xml_node& node, const char* what, int staff, int measure, double divisions) {
        const pugi::xml_node duration = node.child("duration");
        if (!duration) return 0.0;
        const std::string text = duration.text().as_string();
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(value)) {
            Warn(std::string("a ") + what + " whose duration is not a number is taken as none", staff, measure,
                 std::string("a ") + what + " with the duration \"" + text + "\" is taken as none");
            return std::nullopt;
        }
        if (value < 0) {
            Warn(std::string("a ") + what + " of negative duration is taken as none", staff, measure,
                 std::string("a ") + what + " of duration " + text + " is taken as none");
            return std::nullopt;
        }
        const double quarters = value / divisions;
        if (!std::isfinite(quarters) || quarters * kPositionsPerQuarter > double{INT32_MAX}) {
            char count[64];
            std::snprintf(count, sizeof count, "%.0f", quarters);
            Warn(std::string("a ") + what + " longer than a position reaches is taken as none", staff, measure,
                 std::string("a ") + what + " of duration " + text + " (" + count + " quarter notes) is taken as none");
            return std::nullopt;
        }
        return quarters;
    }

    void ReadMeasure(const pugi::xml_node& measureNode, int measure, double& divisions) {
        // First the notes in time, then the voices into layers, then the entries.
        std::vector<NoteEvent> events;
        double cursor = 0, lastOnset = 0;
        long serial = 0;
        std::string lastVoice = "1";
        for (const pugi::xml_node& child : measureNode.children()) {
            const std::string name = child.name();
            if (name == "attributes") {
                if (const pugi::xml_node d = child.child("divisions")) {
                    const double value = d.text().as_double(0);
                    if (value > 0 && std::isfinite(value)) divisions = value;
                    else Warn("divisions that are not a positive number are left out", 0, measure,
                              std::string("<divisions>") + d.text().as_string() + "</divisions> is left out; the divisions stay " + Number(divisions));
                }
            } else if (name == "backup" || name == "forward") {
                const std::optional<double> length = Length(child, name.c_str(), 0, measure, divisions);
                if (!length) continue;
                if (name == "forward") {
                    cursor += *length;
                } else if (*length > cursor + 1e-9) {
                    Warn("a backup past the measure's start stops there", 0, measure,
                         "a backup of " + std::string(child.child_value("duration")) + " goes past the measure's start; it stops there");
                    cursor = 0;
                } else {
                    cursor -= *length;
                }
            } else if (name == "note") {
                const long document = documentOrder != nullptr ? (*documentOrder)[static_cast<size_t>(notesRead)] : notesRead;
                ++notesRead;
                const bool chord = child.child("chord") != nullptr;
                const bool grace = child.child("grace") != nullptr;
                const bool rest = child.child("rest") != nullptr;
                // A chord note sounds with the note before it, in that note's voice unless it names its own.
                const std::string voice = child.child("voice") ? child.child("voice").text().as_string() : chord ? lastVoice : "1";
                const int staff = child.child("staff") ? child.child("staff").text().as_int(0) : 1;
                const double onset = chord ? lastOnset : cursor;
                if (!chord) {
                    lastOnset = onset;
                    ++serial;
                }
                lastVoice = voice;
                if (!chord && !grace) {
                    const std::optional<double> length = Length(child, "note", staff, measure, divisions);
                    cursor += length.value_or(0);
                }
                if (staff < 1) {
                    Warn("a note on a staff numbered below 1 is left out", 0, measure,
                         "a note on staff " + std::string(child.child_value("staff")) + " is left out");
                    continue;
                }
                const uint32_t flags = (Marked(child, kNoPlaybackMark) ? standin::kNoteNoPlaybackBit : 0u) |
                                       (Marked(child, kNoSpacingMark) ? standin::kNoteNoSpacingBit : 0u);
                events.push_back({staff, voice, onset, chord, rest, std::string(child.attribute("print-object").value()) == "no",
                                  flags, serial, document});
            }
        }
        Place(events, measure);
    }

    // Layers for the voices of each staff; entries for the notes.
    void Place(const std::vector<NoteEvent>& events, int measure) {
        std::map<int, std::vector<std::string>> voices;  // per staff, in order of first appearance
        std::set<std::pair<int, std::string>> seen;      // so that a measure of many voices stays linear
        std::set<std::pair<int, std::string>> sounding;  // a visible note that is no rest
        for (const NoteEvent& e : events) {
            if (seen.insert({e.staff, e.voice}).second) voices[e.staff].push_back(e.voice);
            if (!e.rest && !e.invisible) sounding.insert({e.staff, e.voice});
        }
        std::map<std::pair<int, std::string>, int> layerOf;
        for (auto& [staff, order] : voices) {
            // Beyond four voices, the sounding ones have their layers first; the rest join one.
            if (order.size() > standin::kLayers)
                std::stable_partition(order.begin(), order.end(), [&, s = staff](const std::string& v) { return sounding.count({s, v}) != 0; });
            std::array<std::string, standin::kLayers> inMeasure;
            std::vector<std::string> merged;
            // The voices that had a layer before take it back first, so that a new voice
            // written ahead of voice 1 does not push voice 1 out of its own.
            std::vector<std::string> known, fresh;
            for (const std::string& voice : order) (layerOfVoice.count({staff, voice}) ? known : fresh).push_back(voice);
            for (const std::vector<std::string>* group : {&known, &fresh})
                for (const std::string& voice : *group) {
                    const int layer = LayerOf(staff, voice, inMeasure);
                    if (layer >= 0) layerOf[{staff, voice}] = layer;
                    else merged.push_back(voice);
                }
            if (merged.empty()) continue;
            // Into the layer of a voice that only rests or is not shown, else the one with the fewest notes.
            int target = -1;
            std::array<int, standin::kLayers> notesIn{};
            for (const NoteEvent& e : events)
                if (e.staff == staff && layerOf.count({staff, e.voice})) ++notesIn[static_cast<size_t>(layerOf[{staff, e.voice}])];
            for (size_t layer = 0; layer < inMeasure.size() && target < 0; ++layer)
                if (!sounding.count({staff, inMeasure[layer]})) target = static_cast<int>(layer);
            if (target < 0) target = static_cast<int>(std::min_element(notesIn.begin(), notesIn.end()) - notesIn.begin());
            std::string names;
            constexpr size_t kMostNamed = 8;  // a measure of a million voices still warns in one line
            for (size_t k = 0; k < merged.size(); ++k) {
                layerOf[{staff, merged[k]}] = target;
                if (k < kMostNamed) names += (names.empty() ? "" : ", ") + merged[k];
            }
            if (merged.size() > kMostNamed) names += " and " + WarningLog::Thousands(static_cast<long>(merged.size() - kMostNamed)) + " more";
            Warn("voices beyond four on a staff join a layer", staff, measure,
                 "more than four voices: voice" + std::string(merged.size() > 1 ? "s " : " ") + names + " joined layer " +
                     std::to_string(target) + " (voice " + inMeasure[static_cast<size_t>(target)] + "), every note kept");
        }
        std::map<std::pair<int, std::string>, std::pair<long, std::pair<Cell, size_t>>> chordEntry;  // its note serial and entry
        bool chordTooLarge = false;
        for (const NoteEvent& e : events) {
            const Cell cell{firstStaff + e.staff - 1, measure, layerOf[{e.staff, e.voice}]};
            const auto key = std::make_pair(e.staff, e.voice);
            const auto joined = chordEntry.find(key);
            if (e.chord && !e.rest && joined != chordEntry.end() && joined->second.first == e.chordOf) {
                PendingEntry& entry = frames[joined->second.second.first][joined->second.second.second];
                if (entry.noteFlags.size() < standin::kNoteSlots) {
                    origins.push_back({joined->second.second.first, joined->second.second.second, static_cast<int>(entry.noteFlags.size()), e.document});
                    entry.noteFlags.push_back(e.flags);
                    entry.unspaced = entry.unspaced && (e.flags & standin::kNoteNoSpacingBit) != 0;
                } else if (!chordTooLarge) {
                    chordTooLarge = true;
                    Warn("notes of a chord beyond the 12th are left out", 0, measure,
                         "a chord of more than 12 notes; the notes beyond the 12th are left out");
                }
                continue;
            }
            const double position = std::round(e.onset * kPositionsPerQuarter);
            if (position > double{INT32_MAX}) {  // an entry's position is 32 bits; a clamped one would be a wrong onset
                char quarters[32];
                std::snprintf(quarters, sizeof quarters, "%.0f", e.onset);
                Warn("a note whose onset is beyond the position range is left out", e.staff, measure,
                     std::string("a ") + (e.rest ? "rest" : "note") + " at " + quarters +
                         " quarter notes from the measure's start, beyond what a position holds (2,097,152), is left out");
                continue;
            }
            std::vector<PendingEntry>& frame = frames[cell];
            frame.push_back({static_cast<int32_t>(position), e.rest ? std::vector<uint32_t>{} : std::vector<uint32_t>{e.flags},
                             (e.flags & standin::kNoteNoSpacingBit) != 0});
            origins.push_back({cell, frame.size() - 1, e.rest ? -1 : 0, e.document});
            chordEntry[key] = {e.chordOf, {cell, frame.size() - 1}};
            ++entries;
        }
    }
};

// As many staves as <staves> declares or the largest staff number a note uses.
int StavesOfPart(const pugi::xml_node& part) {
    int staves = 1;
    for (const pugi::xml_node& measure : part.children("measure")) {
        for (const pugi::xml_node& attributes : measure.children("attributes"))
            staves = std::max(staves, attributes.child("staves").text().as_int(1));
        for (const pugi::xml_node& note : measure.children("note"))
            staves = std::max(staves, note.child("staff").text().as_int(1));
    }
    return staves;
}

// A name as printed on a line or two: one line here, its spaces single, a no-break space a
// space as it looks; the text around a comment or CDATA inside it joined as it prints.
std::string OneLine(const pugi::xml_node& element) {
    std::string text;
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    std::string single;
    for (size_t k = 0; k < text.size(); ++k) {
        const bool noBreak = text.compare(k, 2, "\xC2\xA0") == 0;
        if (!noBreak && !std::isspace(static_cast<unsigned char>(text[k]))) single += text[k];
        else if (!single.empty() && single.back() != ' ') single += ' ';
        k += noBreak ? 1 : 0;
    }
    while (!single.empty() && single.back() == ' ') single.pop_back();
    return single;
}

pugi::xml_node ScorePartOf(const pugi::xml_node& root, const pugi::xml_node& part) {
    return root.child("part-list").find_child_by_attribute("score-part", "id", part.attribute("id").value());
}

// A part's name as the score prints it: its <part-name>, else its abbreviation, else its id.
std::string PrintedNameOfPart(const pugi::xml_node& root, const pugi::xml_node& part) {
    const pugi::xml_node scorePart = ScorePartOf(root, part);
    for (const char* name : {"part-name", "part-abbreviation"})
        if (std::string single = OneLine(scorePart.child(name)); !single.empty()) return single;
    return part.attribute("id").value();
}

// Each staff of parts named so, a part's staves told apart, a name two parts share numbered;
// and each part's.
StaffNames StavesNamed(const std::vector<std::pair<std::string, int>>& parts, std::vector<std::string>* partNames) {
    std::map<std::string, int> named, seen;
    for (const auto& part : parts) ++named[part.first];
    StaffNames names;
    for (const auto& [name, staves] : parts) {
        // Numbered past any number that would give the name another part has ("Violin 1").
        std::string part = name;
        while (!name.empty() && named[name] > 1 && (part == name || named.count(part) != 0)) part = name + " " + std::to_string(++seen[name]);
        if (partNames != nullptr) partNames->push_back(part);
        for (int staff = 1; staff <= staves; ++staff) names.push_back(PartStaffName(part, staff, staves));
    }
    return names;
}

// Each staff's name and abbreviation (empty where its part prints none), and each part's name.
void NamesOfStaves(const pugi::xml_node& root, ImportedScore& imported) {
    std::vector<std::pair<std::string, int>> parts, abbreviated;  // name, staves
    for (const pugi::xml_node& part : root.children("part")) {
        parts.emplace_back(PrintedNameOfPart(root, part), StavesOfPart(part));
        abbreviated.emplace_back(OneLine(ScorePartOf(root, part).child("part-abbreviation")), parts.back().second);
    }
    imported.staffNames = StavesNamed(parts, &imported.partNames);
    imported.staffAbbreviations = StavesNamed(abbreviated, nullptr);
}

std::string NameOfPart(const pugi::xml_node& root, const pugi::xml_node& part) {
    const std::string id = part.attribute("id").value();
    const std::string name = ScorePartOf(root, part).child_value("part-name");
    return "part " + id + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

ImportedScore ImportMusicXmlText(const std::string& text, const std::string& file) {
    StepLine step(std::chrono::seconds(1));  // a large score's reading shown on a terminal
    int partsRead = 0;
    WatchXmlMemory();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    ThrowIfXmlLackedMemory();  // a document cut short by it is no fault of the file
    if (!parsed)
        throw InputError(file + ":" + LineAndColumn(text, static_cast<size_t>(parsed.offset)) + ": " + parsed.description());
    pugi::xml_node root = document.document_element();
    const std::string rootName = root.name();
    pugi::xml_document partwise;
    std::vector<long> documentOrder;
    if (rootName == "score-timewise") root = Partwise(root, partwise, &documentOrder);
    else if (rootName != "score-partwise") throw InputError(file + ": not a MusicXML score (its root element is <" + rootName + ">)");

    ImportedScore imported;
    int staves = 0, measures = 0;
    for (const pugi::xml_node& part : root.children("part")) {
        staves += StavesOfPart(part);
        measures = std::max(measures, static_cast<int>(std::distance(part.children("measure").begin(),
                                                                     part.children("measure").end())));
        ++imported.parts;
    }
    if (imported.parts == 0 || measures == 0) throw InputError(file + ": the score has no parts with measures");
    if (staves > 32767 || measures > 32767) throw InputError(file + ": more than 32767 staves or measures");
    if (static_cast<int64_t>(staves) * measures > kMostCellsRead)
        throw InputError(file + ": " + std::to_string(staves) + " staves by " + std::to_string(measures) + " measures, more than " +
                         std::to_string(kMostCellsRead) + " cells");

    std::vector<std::string> printed;
    for (const pugi::xml_node& measure : root.child("part").children("measure")) {
        const std::string number = measure.attribute("number").value();
        printed.push_back(number.empty() ? std::to_string(printed.size() + 1) : number);
    }
    imported.measureNumbers = OnlyWhereTheyDiffer(printed);
    NamesOfStaves(root, imported);
    std::map<Cell, std::vector<PendingEntry>> frames;
    std::vector<Origin> origins;
    long notesRead = 0;
    WarningLog log{imported.warnings, {}};
    int firstStaff = 1;
    for (const pugi::xml_node& part : root.children("part")) {
        PartReader reader{file, NameOfPart(root, part), firstStaff, frames, origins,
                          documentOrder.empty() ? nullptr : &documentOrder, notesRead, log, 0, {}, {}};
        double divisions = 1;
        int measure = 0;
        for (const pugi::xml_node& measureNode : part.children("measure")) {
            reader.ReadMeasure(measureNode, ++measure, divisions);
            if (step.Due())
                step.Show("reading " + file + ": part " + std::to_string(partsRead + 1) + " of " +
                          std::to_string(imported.parts) + ", measure " + std::to_string(measure) + " of " + std::to_string(measures));
        }
        ++partsRead;
        imported.entries += reader.entries;
        firstStaff += StavesOfPart(part);
    }
    log.Summarise(file);

    imported.score = standin::MakeScore(staves, measures);
    std::map<Cell, std::vector<int>> sortedIndex;  // each pending entry's index once its frame is in order
    uint32_t seed = 1;
    for (auto& framed : frames) {
        const Cell& cell = framed.first;
        const std::vector<PendingEntry>& pending = framed.second;
        std::vector<int> order(pending.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return pending[static_cast<size_t>(a)].position < pending[static_cast<size_t>(b)].position;
        });
        std::vector<int>& index = sortedIndex[cell];
        index.resize(order.size());
        std::vector<standin::EntryBytes> entries;
        for (size_t k = 0; k < order.size(); ++k) {
            const PendingEntry& entry = pending[static_cast<size_t>(order[k])];
            index[static_cast<size_t>(order[k])] = static_cast<int>(k);
            entries.push_back(standin::MakeEntry(entry.position, entry.unspaced ? standin::kEntryNoSpacingBit : 0, entry.noteFlags, seed++));
        }
        const auto& [staff, measure, layer] = cell;
        standin::SetEntries(imported.score.At(staff, measure, layer), std::move(entries));
    }
    // Every note of the document has its place, the ones left out as well (a timewise part
    // named twice in a measure is read once).
    size_t documentNotes = 0;
    ForEachScoreNote(document.document_element(), [&](const pugi::xml_node&) { ++documentNotes; });
    imported.notePlaces.resize(documentNotes);
    for (const Origin& origin : origins) {
        const auto& [staff, measure, layer] = origin.cell;
        imported.notePlaces[static_cast<size_t>(origin.serial)] = {staff, measure, layer, sortedIndex[origin.cell][origin.pending], origin.slot};
    }
    imported.document = text;
    return imported;
}

ImportedScore ImportMusicXmlBytes(const std::string& bytes, const std::string& file) {
    if (!IsZipArchive(bytes)) {
        const size_t start = bytes.find_first_not_of(" \t\r\n");
        const bool markup = start != std::string::npos && (bytes[start] == '<' || bytes.compare(start, 3, "\xEF\xBB\xBF") == 0);
        if (!markup && file.size() >= 4 && file.compare(file.size() - 4, 4, ".mxl") == 0)
            throw InputError(file + ": not a ZIP archive, as a compressed MusicXML (.mxl) file is");
        return ImportMusicXmlText(bytes, file);
    }
    const ArchivedScore archived = ReadCompressedMusicXml(bytes, file);
    ImportedScore imported = ImportMusicXmlText(archived.text, file + "/" + archived.member);
    imported.archiveMember = archived.member;
    return imported;
}

ImportedScore ImportMusicXml(const std::string& path) { return ImportMusicXmlBytes(ReadInput(path), path); }

}  // namespace sim
