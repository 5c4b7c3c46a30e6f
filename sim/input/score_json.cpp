/*
 * Reads and writes the JSON score format. ParseScoreJson runs the library's parser with a callback
 * that keeps only the four top-level members the score uses, turns each frame into entry bytes the
 * moment its object closes and discards its parsed form, and enforces count limits as events
 * arrive. Only after parsing, since keys come in any order, does it check staves and measures,
 * size the score and place each saved frame. The writers stream the same layout through an
 * OutputSink, measure by measure, staff by staff, layer by layer.
 */
#include "sim/input/score_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "sim/common/progress_bar.h"
#include "sim/common/user_files.h"
#include "sim/common/input_error.h"
#include "sim/input/score_limits.h"
#include "sim/input/text_position.h"

namespace sim {
namespace {

using nlohmann::json;
using standin::EntryBytes;
using standin::Score;

// Validation helpers bound to the file name; every failure throws InputError as "file: where:
// what", with where a path such as frames[3].entries[0].position.
struct Reader {
    const std::string& file;

    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw InputError(file + ": " + where + ": " + what);
    }

    // Fails when the value is not an object as well as when the member is absent, so lookups can
    // be made without checking the type first.
    const json& Member(const json& object, const char* name, const std::string& where) const {
        if (!object.is_object()) Fail(where, "expected an object");
        const auto found = object.find(name);
        if (found == object.end()) Fail(where, std::string("missing \"") + name + "\"");
        return *found;
    }

    // Only integer JSON numbers pass, so 1.0 or "1" is refused; the overload below rechecks values
    // already held as int64_t against ranges known later.
    int64_t Integer(const json& value, const std::string& where, int64_t lowest, int64_t highest) const {
        if (!value.is_number_integer()) Fail(where, "expected an integer");
        return Integer(value.get<int64_t>(), where, lowest, highest);
    }

    int64_t Integer(int64_t n, const std::string& where, int64_t lowest, int64_t highest) const {
        if (n < lowest || n > highest)
            Fail(where, std::to_string(n) + " is outside " + std::to_string(lowest) + " to " + std::to_string(highest));
        return n;
    }

    // A string goes through strtoull with base 0, so "0x1F", "31" and "037" all give 31; a leading
    // minus is refused because strtoull would wrap it, and an overlong string saturates and then
    // fails the width check. Negative JSON numbers are not unsigned and fall to the type error.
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

    // Entry flags default to 0 when absent and are limited to 16 bits, notes to 32 bits each; no
    // "notes" member gives an entry with no notes.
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

namespace {

// A frame as read, before the score's size is known (the keys come in any order): its
// entries already in the editor's bytes, so that the text's parsed form is never held whole.
struct ReadFrame {
    // The frame's place in the frames list, kept for messages given after parsing.
    size_t index;
    // Not yet checked against the score's size, which may be read after the frames; only the fixed
    // ranges are applied while reading.
    int64_t staff, measure, layer;
    std::vector<EntryBytes> entries;
};

constexpr size_t kMostEntries = 32767;
constexpr size_t kMostMeasureNumbers = 32767;

}  // namespace

Score ParseScoreJson(const std::string& text, const std::string& file, std::vector<std::string>* measureNumbers) {
    const Reader read{file};
    // The document is parsed with each frame turned into bytes as it ends and then dropped,
    // and every member the score does not use skipped: memory grows with the score, not
    // with the text, and a member of any size that nobody reads costs nothing.
    std::vector<ReadFrame> frames;
    // The key being read at depth 1 and at depth 3; events below a key are judged by it.
    std::string member, frameMember;  // the top-level member being read; the frame's
    // Set only when "frames" opens as an array; any other value is kept whole and rejected after
    // parsing.
    bool framesAreAList = false;
    // elements is reset at each top-level key, so it counts the elements of whichever list is
    // being read.
    size_t elements = 0, entries = 0;  // in "frames" or "measureNumbers"; in this frame's "entries"
    // Incremented once per entry across the whole document, so the third entry read gets seed 3
    // whatever frame it is in.
    uint32_t seed = 1;
    StepLine step(std::chrono::seconds(1));  // a large score's reading shown on a terminal
    auto where = [&] { return "frames[" + std::to_string(elements) + "]"; };
    // Depth counts open containers, so 1 is a top-level member, 2 an element of a top-level list,
    // 3 a frame's member and 4 an element of its entries; returning false drops the value from the
    // result.
    auto keep = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
        using Event = json::parse_event_t;
        if (depth == 1) {
            if (event == Event::key) {
                member = parsed.get<std::string>();
                elements = 0;
                // Any other top-level member is discarded at its key, so its value is never kept.
                return member == "staves" || member == "measures" || member == "frames" || member == "measureNumbers";
            }
            if (event == Event::array_start && member == "frames") framesAreAList = true;
            return true;
        }
        // Container starts are skipped, so each element counts once: a scalar at its value, a
        // nested container at its end.
        if (member == "measureNumbers" && depth == 2 && event != Event::object_start && event != Event::array_start &&
            ++elements > kMostMeasureNumbers)
            read.Fail("measureNumbers", "more than " + std::to_string(kMostMeasureNumbers) + " printed measure numbers");
        if (member != "frames" || !framesAreAList) return true;
        // At depth 2 within frames, an object's start resets per-frame state; any other event than
        // its end means the element is not an object.
        if (depth == 2) {
            if (event == Event::object_start) {
                entries = 0;
                frameMember.clear();
                return true;
            }
            if (event != Event::object_end) read.Fail(where(), "expected an object");
            const json& frame = parsed;
            // elements counts frames already stored, so it is this frame's index until the
            // increment after it is kept.
            ReadFrame f{elements, 0, 0, 0, {}};
            auto number = [&](const char* name, int64_t lowest, int64_t highest) {
                return read.Integer(read.Member(frame, name, where()), where() + "." + name, lowest, highest);
            };
            f.staff = number("staff", 1, 32767);
            f.measure = number("measure", 1, 32767);
            f.layer = number("layer", 0, 3);
            const json& list = read.Member(frame, "entries", where());
            if (!list.is_array()) read.Fail(where() + ".entries", "expected a list of entries");
            f.entries.reserve(list.size());
            // The frame's parsed entries are still whole here; only after the callback returns
            // false are they released.
            for (size_t e = 0; e < list.size(); ++e)
                f.entries.push_back(read.Entry(list[e], where() + ".entries[" + std::to_string(e) + "]", seed++));
            frames.push_back(std::move(f));
            ++elements;
            if (step.Due()) step.Show("reading " + file + ": " + std::to_string(elements) + " frames");
            return false;  // its bytes are kept; its parsed form goes
        }
        // Frame members other than these four are discarded at their key.
        if (depth == 3 && event == Event::key) {
            frameMember = parsed.get<std::string>();
            return frameMember == "staff" || frameMember == "measure" || frameMember == "layer" || frameMember == "entries";
        }
        if (depth == 4 && frameMember == "entries" && event != Event::object_start && event != Event::array_start &&
            ++entries > kMostEntries)
            read.Fail(where() + ".entries", "more than " + std::to_string(kMostEntries) + " entries");
        return true;
    };
    // The document keeps staves, measures, measureNumbers and an empty frames list, each frame
    // having been discarded after it was turned into bytes.
    json document;
    try {
        document = json::parse(text, keep);
    } catch (const json::parse_error& e) {
        // e.byte counts the bytes read up to and including the failing one, so one less is its
        // 0-based offset, clamped at 0.
        const size_t offset = e.byte == 0 ? 0 : e.byte - 1;
        std::string why = e.what();
        // The message is kept from "syntax error" on, with the library's text before it dropped,
        // since the line and column come from LineAndColumn.
        const size_t cut = why.find("syntax error");
        throw InputError(file + ":" + LineAndColumn(text, offset) + ": " + (cut == std::string::npos ? why : why.substr(cut)));
    } catch (const json::exception& e) {  // a number too large for any type, and the like
        const std::string why = e.what();
        // Drops the bracketed exception id that starts the library's message.
        const size_t cut = why.find("] ");
        throw InputError(file + ": " + (cut == std::string::npos ? why : why.substr(cut + 2)));
    }
    const auto staves = static_cast<int>(read.Integer(read.Member(document, "staves", "score"), "staves", 1, 32767));
    const auto measures = static_cast<int>(read.Integer(read.Member(document, "measures", "score"), "measures", 1, 32767));
    // The product is taken in 64 bits, as 32767 by 32767 overflows int; 1000 staves by 1001
    // measures is 1,001,000 cells and fails.
    if (static_cast<int64_t>(staves) * measures > kMostCellsRead)
        read.Fail("score", std::to_string(staves) + " staves by " + std::to_string(measures) + " measures, more than " +
                               std::to_string(kMostCellsRead) + " cells");
    Score score = standin::MakeScore(staves, measures);
    if (document.contains("measureNumbers")) {
        const json& numbers = document["measureNumbers"];
        // Exactly one string per measure; the strings are checked even when no output list is
        // given.
        if (!numbers.is_array() || numbers.size() != static_cast<size_t>(measures))
            read.Fail("measureNumbers", "expected a list of " + std::to_string(measures) + " printed measure numbers");
        for (size_t k = 0; k < numbers.size(); ++k) {
            if (!numbers[k].is_string()) read.Fail("measureNumbers[" + std::to_string(k) + "]", "expected a string");
            if (measureNumbers != nullptr) measureNumbers->push_back(numbers[k].get<std::string>());
        }
    }
    if (document.contains("frames") && !document["frames"].is_array()) read.Fail("frames", "expected a list of frames");
    // Staff and measure are now checked against the score's real size; a second frame for the same
    // cell fails rather than replacing the first.
    std::set<std::tuple<int, int, int>> seen;
    for (ReadFrame& f : frames) {
        const std::string at = "frames[" + std::to_string(f.index) + "]";
        const auto staff = static_cast<int>(read.Integer(f.staff, at + ".staff", 1, staves));
        const auto measure = static_cast<int>(read.Integer(f.measure, at + ".measure", 1, measures));
        const auto layer = static_cast<int>(f.layer);
        if (!seen.insert({staff, measure, layer}).second) read.Fail(at, "a second frame for the same staff, measure and layer");
        // Frames that were not listed stay as MakeScore left them.
        standin::SetEntries(score.At(staff, measure, layer), std::move(f.entries));
    }
    return score;
}

// Measure numbers are checked but not returned.
Score ReadScoreJson(const std::string& path) { return ParseScoreJson(ReadInput(path), path); }

// Written as it is produced, in the layout a JSON library gives with an indent of one
// space (keys in order), so that a large score costs no second copy in memory.
void WriteScoreJson(const Score& score, OutputSink& out, const std::vector<std::string>& measureNumbers) {
    // text is shared by every hex call; each call copies it into a std::string before the next
    // overwrites it. With 4 digits, 42 is written as "0x002A".
    char text[64];
    auto hex = [&](uint32_t value, int digits) {
        std::snprintf(text, sizeof text, "\"0x%0*X\"", digits, value);
        return std::string(text);
    };
    // Keys go in alphabetical order at every level, which is why frames opens the object and
    // staves closes it.
    out.Write("{\n \"frames\": [");
    bool firstFrame = true;
    for (int measure = 1; measure <= score.measures; ++measure)
        for (int staff = 1; staff <= score.staves; ++staff)
            for (int layer = 0; layer < standin::kLayers; ++layer) {
                const standin::Frame& frame = score.At(staff, measure, layer);
                // Empty frames are left out; the reader takes a frame not listed as empty.
                if (frame.entries.empty()) continue;
                out.Write(firstFrame ? "\n  {\n   \"entries\": [" : ",\n  {\n   \"entries\": [");
                firstFrame = false;
                for (size_t e = 0; e < frame.entries.size(); ++e) {
                    const EntryBytes& entry = frame.entries[e];
                    out.Write(std::string(e == 0 ? "\n" : ",\n") + "    {\n     \"flags\": " + hex(standin::EntryFlags(entry), 4) +
                              ",\n     \"notes\": [");
                    // The count is clamped to 0..kNoteSlots, so at most that many note slots are
                    // read whatever the entry holds.
                    const int count = std::clamp<int>(standin::EntryNoteCount(entry), 0, standin::kNoteSlots);
                    for (int n = 0; n < count; ++n)
                        out.Write(std::string(n == 0 ? "\n" : ",\n") + "      " + hex(standin::NoteFlags(entry, n), 8));
                    // An entry with no notes is written as "notes": [] on one line.
                    out.Write(count == 0 ? "]" : "\n     ]");
                    out.Write(",\n     \"position\": " + std::to_string(standin::EntryPosition(entry)) + "\n    }");
                }
                out.Write("\n   ],\n   \"layer\": " + std::to_string(layer) + ",\n   \"measure\": " + std::to_string(measure) +
                          ",\n   \"staff\": " + std::to_string(staff) + "\n  }");
            }
    // With no frames at all the list is written as [].
    out.Write(firstFrame ? "]" : "\n ]");
    // Left out when empty; the reader then returns no measure numbers.
    if (!measureNumbers.empty()) {
        out.Write(",\n \"measureNumbers\": [");
        for (size_t k = 0; k < measureNumbers.size(); ++k)
            out.Write(std::string(k == 0 ? "\n  " : ",\n  ") + json(measureNumbers[k]).dump(-1, ' ', false, json::error_handler_t::replace));
        out.Write("\n ]");
    }
    out.Write(",\n \"measures\": " + std::to_string(score.measures) + ",\n \"staves\": " + std::to_string(score.staves) + "\n}\n");
}

// Builds the whole text in memory, without measure numbers.
std::string ScoreJsonText(const Score& score) {
    struct Collect final : OutputSink {
        std::string text;
        void Write(const char* bytes, size_t count) override { text.append(bytes, count); }
    } collect;
    WriteScoreJson(score, collect);
    return collect.text;
}

void WriteScoreJson(const Score& score, const std::string& path, const std::vector<std::string>& measureNumbers) {
    // Where the text goes and how it is written are left to WriteOutput.
    WriteOutput(path, [&](OutputSink& sink) { WriteScoreJson(score, sink, measureNumbers); });
}

}  // namespace sim
