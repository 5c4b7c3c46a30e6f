#include "sim/input/score_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/common/user_files.h"
#include "sim/common/input_error.h"
#include "sim/input/score_limits.h"
#include "sim/input/text_position.h"

namespace sim {
namespace {

using nlohmann::json;
using standin::EntryBytes;
using standin::Score;

struct Reader {
    const std::string& file;

    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw InputError(file + ": " + where + ": " + what);
    }

    const json& Member(const json& object, const char* name, const std::string& where) const {
        if (!object.is_object()) Fail(where, "expected an object");
        const auto found = object.find(name);
        if (found == object.end()) Fail(where, std::string("missing \"") + name + "\"");
        return *found;
    }

    int64_t Integer(const json& value, const std::string& where, int64_t lowest, int64_t highest) const {
        if (!value.is_number_integer()) Fail(where, "expected an integer");
        const int64_t n = value.get<int64_t>();
        if (n < lowest || n > highest)
            Fail(where, std::to_string(n) + " is outside " + std::to_string(lowest) + " to " + std::to_string(highest));
        return n;
    }

    uint32_t Flags(const json& value, const std::string& where, uint64_t highest) const {
        uint64_t n = 0;
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            char* end = nullptr;
            n = std::strtoull(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || text[0] == '-') Fail(where, "\"" + text + "\" is not a flag word");
        } else if (value.is_number_unsigned()) {
            n = value.get<uint64_t>();
        } else {
            Fail(where, "expected a flag word (a number or a hexadecimal string)");
        }
        if (n > highest) Fail(where, "flag word wider than " + std::to_string(highest == 0xFFFF ? 16 : 32) + " bits");
        return static_cast<uint32_t>(n);
    }

    EntryBytes Entry(const json& value, const std::string& where, uint32_t seed) const {
        const int64_t position = Integer(Member(value, "position", where), where + ".position", INT32_MIN, INT32_MAX);
        const uint32_t flags = value.contains("flags") ? Flags(value["flags"], where + ".flags", 0xFFFF) : 0;
        std::vector<uint32_t> notes;
        if (value.contains("notes")) {
            const json& list = value["notes"];
            if (!list.is_array()) Fail(where + ".notes", "expected a list of note flag words");
            if (list.size() > standin::kNoteSlots) Fail(where + ".notes", "an entry holds at most 12 notes");
            for (size_t n = 0; n < list.size(); ++n)
                notes.push_back(Flags(list[n], where + ".notes[" + std::to_string(n) + "]", 0xFFFFFFFF));
        }
        return standin::MakeEntry(static_cast<int32_t>(position), static_cast<uint16_t>(flags), notes, seed);
    }
};

}  // namespace

Score ParseScoreJson(const std::string& text, const std::string& file, std::vector<std::string>* measureNumbers) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        const size_t offset = e.byte == 0 ? 0 : e.byte - 1;
        std::string why = e.what();
        const size_t cut = why.find("syntax error");
        throw InputError(file + ":" + LineAndColumn(text, offset) + ": " + (cut == std::string::npos ? why : why.substr(cut)));
    } catch (const json::exception& e) {  // a number too large for any type, and the like
        const std::string why = e.what();
        const size_t cut = why.find("] ");
        throw InputError(file + ": " + (cut == std::string::npos ? why : why.substr(cut + 2)));
    }
    const Reader read{file};
    const auto staves = static_cast<int>(read.Integer(read.Member(document, "staves", "score"), "staves", 1, 32767));
    const auto measures = static_cast<int>(read.Integer(read.Member(document, "measures", "score"), "measures", 1, 32767));
    if (static_cast<int64_t>(staves) * measures > kMostCellsRead)
        read.Fail("score", std::to_string(staves) + " staves by " + std::to_string(measures) + " measures, more than " +
                               std::to_string(kMostCellsRead) + " cells");
    Score score = standin::MakeScore(staves, measures);
    if (document.contains("measureNumbers")) {
        const json& numbers = document["measureNumbers"];
        if (!numbers.is_array() || numbers.size() != static_cast<size_t>(measures))
            read.Fail("measureNumbers", "expected a list of " + std::to_string(measures) + " printed measure numbers");
        for (size_t k = 0; k < numbers.size(); ++k) {
            if (!numbers[k].is_string()) read.Fail("measureNumbers[" + std::to_string(k) + "]", "expected a string");
            if (measureNumbers != nullptr) measureNumbers->push_back(numbers[k].get<std::string>());
        }
    }
    std::set<std::tuple<int, int, int>> seen;
    uint32_t seed = 1;
    if (!document.contains("frames")) return score;
    const json& frames = document["frames"];
    if (!frames.is_array()) read.Fail("frames", "expected a list of frames");
    for (size_t f = 0; f < frames.size(); ++f) {
        const std::string where = "frames[" + std::to_string(f) + "]";
        const json& frame = frames[f];
        const auto staff = static_cast<int>(read.Integer(read.Member(frame, "staff", where), where + ".staff", 1, staves));
        const auto measure =
            static_cast<int>(read.Integer(read.Member(frame, "measure", where), where + ".measure", 1, measures));
        const auto layer = static_cast<int>(read.Integer(read.Member(frame, "layer", where), where + ".layer", 0, 3));
        if (!seen.insert({staff, measure, layer}).second) read.Fail(where, "a second frame for the same staff, measure and layer");
        const json& entries = read.Member(frame, "entries", where);
        if (!entries.is_array()) read.Fail(where + ".entries", "expected a list of entries");
        if (entries.size() > 32767) read.Fail(where + ".entries", "more than 32767 entries");
        std::vector<EntryBytes> bytes;
        for (size_t e = 0; e < entries.size(); ++e)
            bytes.push_back(read.Entry(entries[e], where + ".entries[" + std::to_string(e) + "]", seed++));
        standin::SetEntries(score.At(staff, measure, layer), std::move(bytes));
    }
    return score;
}

Score ReadScoreJson(const std::string& path) { return ParseScoreJson(ReadInput(path), path); }

// Written as it is produced, in the layout a JSON library gives with an indent of one
// space (keys in order), so that a large score costs no second copy in memory.
void WriteScoreJson(const Score& score, OutputSink& out, const std::vector<std::string>& measureNumbers) {
    char text[64];
    auto hex = [&](uint32_t value, int digits) {
        std::snprintf(text, sizeof text, "\"0x%0*X\"", digits, value);
        return std::string(text);
    };
    out.Write("{\n \"frames\": [");
    bool firstFrame = true;
    for (int measure = 1; measure <= score.measures; ++measure)
        for (int staff = 1; staff <= score.staves; ++staff)
            for (int layer = 0; layer < standin::kLayers; ++layer) {
                const standin::Frame& frame = score.At(staff, measure, layer);
                if (frame.entries.empty()) continue;
                out.Write(firstFrame ? "\n  {\n   \"entries\": [" : ",\n  {\n   \"entries\": [");
                firstFrame = false;
                for (size_t e = 0; e < frame.entries.size(); ++e) {
                    const EntryBytes& entry = frame.entries[e];
                    out.Write(std::string(e == 0 ? "\n" : ",\n") + "    {\n     \"flags\": " + hex(standin::EntryFlags(entry), 4) +
                              ",\n     \"notes\": [");
                    const int count = std::clamp<int>(standin::EntryNoteCount(entry), 0, standin::kNoteSlots);
                    for (int n = 0; n < count; ++n)
                        out.Write(std::string(n == 0 ? "\n" : ",\n") + "      " + hex(standin::NoteFlags(entry, n), 8));
                    out.Write(count == 0 ? "]" : "\n     ]");
                    out.Write(",\n     \"position\": " + std::to_string(standin::EntryPosition(entry)) + "\n    }");
                }
                out.Write("\n   ],\n   \"layer\": " + std::to_string(layer) + ",\n   \"measure\": " + std::to_string(measure) +
                          ",\n   \"staff\": " + std::to_string(staff) + "\n  }");
            }
    out.Write(firstFrame ? "]" : "\n ]");
    if (!measureNumbers.empty()) {
        out.Write(",\n \"measureNumbers\": [");
        for (size_t k = 0; k < measureNumbers.size(); ++k)
            out.Write(std::string(k == 0 ? "\n  " : ",\n  ") + json(measureNumbers[k]).dump(-1, ' ', false, json::error_handler_t::replace));
        out.Write("\n ]");
    }
    out.Write(",\n \"measures\": " + std::to_string(score.measures) + ",\n \"staves\": " + std::to_string(score.staves) + "\n}\n");
}

std::string ScoreJsonText(const Score& score) {
    struct Collect final : OutputSink {
        std::string text;
        void Write(const char* bytes, size_t count) override { text.append(bytes, count); }
    } collect;
    WriteScoreJson(score, collect);
    return collect.text;
}

void WriteScoreJson(const Score& score, const std::string& path, const std::vector<std::string>& measureNumbers) {
    WriteOutput(path, [&](OutputSink& sink) { WriteScoreJson(score, sink, measureNumbers); });
}

}  // namespace sim
