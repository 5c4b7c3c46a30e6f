#include "sim/output/score_notation.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <iconv.h>
#include <pugixml.hpp>

#include "sim/output/engraver.h"
#include "sim/output/flag_colours.h"
#include "sim/common/input_error.h"
#include "sim/input/musicxml_flag_marks.h"
#include "sim/input/musicxml_notes.h"
#include "sim/common/xml_text.h"
#include "sim/common/xml_memory.h"

namespace sim {
namespace {

constexpr const char* kIdPrefix = "qs-note-";  // the notes' ids in what Verovio engraves

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The name iconv knows an encoding the parser reads by; null for UTF-8.
const char* IconvName(pugi::xml_encoding encoding) {
    switch (encoding) {
        case pugi::encoding_utf16_le: return "UTF-16LE";
        case pugi::encoding_utf16_be: return "UTF-16BE";
        case pugi::encoding_utf32_le: return "UTF-32LE";
        case pugi::encoding_utf32_be: return "UTF-32BE";
        case pugi::encoding_latin1: return "ISO-8859-1";
        default: return nullptr;
    }
}

// Every character of `text` from one encoding to another, a byte order mark too, each line
// break as it is; throws InputError where a character has no place in the other.
std::string Recoded(const std::string& text, const char* from, const char* to) {
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) throw InputError(std::string("the MusicXML score cannot be written in ") + to);
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size(), outLeft = out.size();
    char* at = out.data();
    const size_t done = iconv(converter, &in, &inLeft, &at, &outLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1) || inLeft != 0)
        throw InputError(std::string("the MusicXML score cannot be written in ") + to + ": " + std::strerror(errno));
    out.resize(out.size() - outLeft);
    return out;
}

std::vector<pugi::xml_node> ScoreNotes(const pugi::xml_document& document) {
    std::vector<pugi::xml_node> notes;
    ForEachScoreNote(document.document_element(), [&](const pugi::xml_node& note) { notes.push_back(note); });
    return notes;
}

// The document parsed again, to be changed for Verovio.
pugi::xml_document Parsed(const std::string& document) {
    WatchXmlMemory();
    pugi::xml_document parsed;
    // Instructions too: a note's kept dynamics are one (KeptDynamics).
    const bool loaded = static_cast<bool>(parsed.load_buffer(document.data(), document.size(), pugi::parse_default | pugi::parse_pi));
    ThrowIfXmlLackedMemory();
    if (!loaded) throw InputError("the MusicXML score cannot be read again");  // it was read once already
    return parsed;
}

// What the engraver is handed at once: beyond it, a job would run for minutes and take
// gigabytes (a 50 MB score, a score of thousands of parts), so it is refused up front.
constexpr size_t kMostEngravedNotes = 100000;
constexpr int kMostEngravedStaves = 100;
// Lyric syllables and directions cost Verovio time as notes do (2,000 notes of 200 verses
// each took minutes): counted against a bound of their own.
constexpr size_t kMostEngravedWords = 100000;

// The elements of <attributes> in the order the format gives them, for the attributes in
// force where a cut score begins.
constexpr const char* kAttributeOrder[] = {"divisions", "key", "time", "staves", "part-symbol", "instruments",
                                           "clef", "staff-details", "transpose", "directive"};

// Each part of a partwise score cut to its measures `span`: the first kept measure begins
// with the attributes in force there (divisions, key, time, clefs, ...) and the last tempo
// before it, so that it is engraved and played as it sounds in the whole score.
void CutToMeasures(const pugi::xml_node& score, const MeasureSpan& span) {
    for (pugi::xml_node part : score.children("part")) {
        std::map<std::string, pugi::xml_node> inForce;  // by element name and number
        pugi::xml_node tempo;
        std::vector<pugi::xml_node> cut;
        pugi::xml_node first;
        int measure = 0;
        for (pugi::xml_node m : part.children("measure")) {
            ++measure;
            if (measure >= span.first && measure <= span.last) {
                if (!first) first = m;
                continue;
            }
            cut.push_back(m);
            if (measure > span.first) continue;
            for (const pugi::xml_node& attributes : m.children("attributes"))
                for (const pugi::xml_node& element : attributes.children())
                    inForce[std::string(element.name()) + "#" + element.attribute("number").value()] = element;
            for (const pugi::xpath_node& sound : m.select_nodes(".//sound[@tempo]")) tempo = sound.node();
        }
        if (first && span.first > 1 && !inForce.empty()) {
            pugi::xml_node attributes = first.prepend_child("attributes");
            for (const char* name : kAttributeOrder)
                for (const auto& [key, element] : inForce)
                    if (key.compare(0, key.find('#'), name) == 0) attributes.append_copy(element);
        }
        if (first && tempo) first.prepend_child("sound").append_attribute("tempo") = tempo.attribute("tempo").value();
        for (const pugi::xml_node& m : cut) part.remove_child(m);
    }
}

// The document as Verovio reads it: UTF-8, partwise, cut to the measures engraved, and
// within the bound above.
std::string ForVerovio(pugi::xml_document& document, const MeasureSpan& span) {
    pugi::xml_document partwise;
    pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) == "score-timewise") root = Partwise(root, partwise);
    if (span.first > 1 || span.last < INT_MAX) CutToMeasures(root, span);
    ThrowIfXmlLackedMemory();
    size_t notes = 0;
    ForEachScoreNote(root, [&](const pugi::xml_node&) { ++notes; });
    // Each part's staves, as the most any <staves> of it declares.
    int staves = 0;
    for (const pugi::xml_node& part : root.children("part")) {
        int most = 1;
        for (const pugi::xml_node& measure : part.children("measure"))
            for (const pugi::xml_node& attributes : measure.children("attributes"))
                most = std::max(most, attributes.child("staves").text().as_int(1));
        staves += most;
    }
    size_t words = 0;  // lyric syllables and directions
    struct Counter : pugi::xml_tree_walker {
        size_t* words;
        bool for_each(pugi::xml_node& node) override {
            const std::string_view name = node.name();
            *words += name == "lyric" || name == "direction";
            return true;
        }
    } counter;
    counter.words = &words;
    root.traverse(counter);
    if (words > kMostEngravedWords)
        throw InputError("the measures to engrave hold " + std::to_string(words) + " lyric syllables and directions; Verovio is handed at most " +
                         std::to_string(kMostEngravedWords) + " at once (engrave fewer measures: --region without --whole-score)");
    if (notes > kMostEngravedNotes || staves > kMostEngravedStaves)
        throw InputError("the measures to engrave hold " + std::to_string(notes) + " notes on " + std::to_string(staves) +
                         " staves; Verovio is handed at most " + std::to_string(kMostEngravedNotes) + " notes and " +
                         std::to_string(kMostEngravedStaves) + " staves at once");
    StringWriter writer;
    if (root == document.document_element()) document.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    else partwise.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.text;
}

const char* StateColourOf(const NoteState& state) { return StateColour(state.noPlayback, state.noSpacing); }

const char* ChangedColour(const NoteState& state) {
    return state.noPlayback || state.noSpacing ? StateColourOf(state) : kChangedColour;
}

void SetAttribute(pugi::xml_node node, const char* name, const std::string& value) {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) attribute = node.append_attribute(name);
    attribute.set_value(value.c_str());
}

// Where an attribute is in the start tag that begins at `start` ("<note"): from the space
// before its name to after its closing quote, and its value; npos when the tag has none.
// The tag was parsed as well-formed.
struct AttributeSpan {
    size_t from = std::string::npos, to = 0, value = 0, length = 0;
};

AttributeSpan AttributeIn(const std::string& text, size_t start, std::string_view wanted) {
    size_t at = start + 5;
    for (;;) {
        const size_t space = at;
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos || text[at] == '>' || text[at] == '/') return {};
        const size_t nameEnd = text.find_first_of("= \t\r\n", at);
        const std::string_view name(text.data() + at, nameEnd - at);
        const size_t quote = text.find_first_of("\"'", nameEnd);
        if (quote == std::string::npos) return {};
        const size_t close = text.find(text[quote], quote + 1);
        if (close == std::string::npos) return {};
        if (name == wanted) return {space, close + 1, quote + 1, close - quote - 1};
        at = close + 1;
    }
}

// One attribute of a note's start tag as the run leaves it: a value, or null where removed.
struct AttributeChange {
    const char* name;
    std::string value;
    bool removed = false;
};

// A note's own dynamics, kept while Playback OFF marks it 0 so that Playback ON gives them
// back: a processing instruction first in the note (<?quorla-sim-dynamics 50?>), which
// other programs pass over.
constexpr const char* kKeptDynamics = "quorla-sim-dynamics";

pugi::xml_node KeptDynamics(const pugi::xml_node& note) {
    for (const pugi::xml_node& child : note.children())
        if (child.type() == pugi::node_pi && std::string_view(child.name()) == kKeptDynamics) return child;
    return {};
}

// What the run changes in a note: attributes of its start tag, and its kept dynamics.
struct NoteChanges {
    std::vector<AttributeChange> attributes;
    std::string keep;     // dynamics to keep in the note; empty: none
    bool unkeep = false;  // the kept dynamics given back, their instruction taken out

    bool Empty() const { return attributes.empty() && keep.empty() && !unkeep; }
};

// What the run changes in a note's start tag: its colour where the run changed it (and
// colours are asked for), and each flag's mark where the tag says otherwise than the flag.
NoteChanges ChangesOf(const pugi::xml_node& note, const NoteState& state, bool colours) {
    NoteChanges changes;
    if (!state.placed) return changes;
    if (state.changed && colours) changes.attributes.push_back({"color", ChangedColour(state)});
    auto mark = [&](const FlagMark& flag, bool set) {
        if (set == Marked(note, flag)) return;
        const pugi::xml_attribute own = note.attribute(flag.attribute);
        const pugi::xml_node kept = KeptDynamics(note);
        // Its own loudness kept, where an instruction can hold it as it is written.
        if (set && own && &flag == &kNoPlaybackMark && !kept && std::string_view(own.value()).find("?>") == std::string_view::npos)
            changes.keep = own.value();
        if (!set && kept) {
            changes.attributes.push_back({flag.attribute, kept.value()});  // given back
            changes.unkeep = true;
            return;
        }
        changes.attributes.push_back({flag.attribute, set ? flag.value : "", !set});
    };
    if (!state.rest) mark(kNoPlaybackMark, state.noPlayback);
    mark(kNoSpacingMark, state.noSpacing);
    return changes;
}

// Where a start tag that begins at `start` ends: after its '>', quotes passed over; npos for a
// tag that closes itself (it has no content to keep anything in).
size_t AfterStartTag(const std::string& text, size_t start) {
    for (size_t at = start; at < text.size(); ++at) {
        if (text[at] == '"' || text[at] == '\'') at = text.find(text[at], at + 1);
        if (at == std::string::npos) return at;
        if (text[at] == '>') return text[at - 1] == '/' ? std::string::npos : at + 1;
    }
    return std::string::npos;
}

// --- the engraved notation -------------------------------------------------------------

double Number(const pugi::xml_node& node, const char* attribute) { return std::strtod(node.attribute(attribute).value(), nullptr); }

std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

bool HasClass(const pugi::xml_node& node, const char* name) {
    const std::string classes = std::string(" ") + node.attribute("class").value() + " ";
    return classes.find(std::string(" ") + name + " ") != std::string::npos;
}

pugi::xml_node AncestorOfClass(pugi::xml_node node, const char* name) {
    for (node = node.parent(); node; node = node.parent())
        if (std::string_view(node.name()) == "g" && HasClass(node, name)) return node;
    return {};
}

// The glyph that places a note (its first notehead) or a rest.
pugi::xml_node PlacingGlyph(const pugi::xml_node& mark) {
    for (const pugi::xpath_node& head : mark.select_nodes(".//*[contains(concat(' ', @class, ' '), ' notehead ')]//*[local-name()='use']"))
        return head.node();
    return mark.select_node(".//*[local-name()='use']").node();
}

struct Point {
    double x = 0, y = 0;
};

// Where a glyph stands: its x and y, or the translation Verovio writes instead.
Point GlyphPoint(const pugi::xml_node& glyph) {
    Point at{Number(glyph, "x"), Number(glyph, "y")};
    const char* transform = glyph.attribute("transform").value();
    if (const char* translate = std::strstr(transform, "translate(")) std::sscanf(translate, "translate(%lf%*[ ,]%lf", &at.x, &at.y);
    return at;
}

struct Placed {
    double x;
    bool inRegion;
};

// The staff of the note's measure that is its staff in the score: a note drawn across on
// another staff (a lower voice crossing up) counts for the region on its own staff, whose
// lines it is shaded between. Every staff is drawn in every system, in score order.
pugi::xml_node StaffOf(const pugi::xml_node& mark, int scoreStaff) {
    int k = 0;
    for (const pugi::xml_node& child : AncestorOfClass(mark, "measure").children("g"))
        if (HasClass(child, "staff") && ++k == scoreStaff) return child;
    return AncestorOfClass(mark, "staff");
}

// One staff of one measure on a page: its lines and the notes engraved on it.
struct StaffInMeasure {
    double left = 1e18, right = -1e18, top = 1e18, bottom = -1e18;
    std::vector<Placed> marks;
};

void ReadStaffLines(const pugi::xml_node& staff, StaffInMeasure& into) {
    for (const pugi::xml_node& path : staff.children("path")) {
        double x1, y1, x2, y2;
        if (std::sscanf(path.attribute("d").value(), "M%lf %lf L%lf %lf", &x1, &y1, &x2, &y2) != 4 || y1 != y2) continue;
        into.left = std::min({into.left, x1, x2});
        into.right = std::max({into.right, x1, x2});
        into.top = std::min(into.top, y1);
        into.bottom = std::max(into.bottom, y1);
    }
}

// The region on one staff of one measure: from between the last note before it and its
// first to between its last and the first after it, the staff's ends where there is none.
void ShadeRegion(pugi::xml_node staff, StaffInMeasure& s) {
    if (s.left > s.right) return;
    double first = 1e18, last = -1e18;
    for (const Placed& m : s.marks)
        if (m.inRegion) first = std::min(first, m.x), last = std::max(last, m.x);
    if (first > last) return;
    double before = -1e18, after = 1e18;
    for (const Placed& m : s.marks)
        if (!m.inRegion) {
            if (m.x < first) before = std::max(before, m.x);
            if (m.x > last) after = std::min(after, m.x);
        }
    // Halfway between, a little right where there is room (a note's glyph is placed by its
    // left edge), never past the first note after the region nor before the region's first.
    constexpr double kClear = 20;
    const double x1 = before > -1e18 ? std::min((before + first) / 2 + 60, first - kClear) : s.left;
    const double x2 = after < 1e18 ? std::min((last + after) / 2 + 60, after - kClear) : s.right;
    const double margin = 90;  // half a staff space above and below the lines
    pugi::xml_node rect = staff.prepend_child("rect");
    rect.append_attribute("class") = "region";
    rect.append_attribute("x") = Num(x1).c_str();
    rect.append_attribute("y") = Num(s.top - margin).c_str();
    rect.append_attribute("width") = Num(x2 - x1).c_str();
    rect.append_attribute("height") = Num(s.bottom - s.top + 2 * margin).c_str();
    rect.append_attribute("style") = (std::string("fill:") + kRegionColour + ";stroke:none").c_str();
}

void RingChanged(pugi::xml_node mark) {
    const pugi::xml_node glyph = PlacingGlyph(mark);
    if (!glyph) return;
    pugi::xml_node ring = mark.append_child("ellipse");
    ring.append_attribute("class") = "changed";
    const Point at = GlyphPoint(glyph);
    ring.append_attribute("cx") = Num(at.x + 110).c_str();
    ring.append_attribute("cy") = Num(at.y).c_str();
    ring.append_attribute("rx") = "200";
    ring.append_attribute("ry") = "150";
    // A style of its own: the page's style sheet strokes ellipses in the note's colour.
    ring.append_attribute("style") = (std::string("fill:none;stroke:") + kChangedColour + ";stroke-width:28").c_str();
}

// One engraved page with the rings and the region added; answers its height in pixels.
double MarkPage(pugi::xml_document& page, const std::vector<NoteState>& states) {
    std::map<pugi::xml_node, StaffInMeasure> staves;
    for (const pugi::xpath_node& found : page.select_nodes("//*[starts-with(@id, 'qs-note-')]")) {
        pugi::xml_node mark = found.node();
        const std::string id = mark.attribute("id").value();
        char* end = nullptr;
        const unsigned long k = std::strtoul(id.c_str() + std::strlen(kIdPrefix), &end, 10);
        if (*end != '\0' || k >= states.size()) continue;
        const NoteState& state = states[k];
        // Verovio draws a whole-measure rest without the colour it was given.
        SetAttribute(mark, "color", StateColourOf(state));
        SetAttribute(mark, "fill", StateColourOf(state));
        if (state.changed) RingChanged(mark);
        const pugi::xml_node staff = StaffOf(mark, state.staff);
        const pugi::xml_node glyph = PlacingGlyph(mark);
        if (staff && glyph) {
            StaffInMeasure& s = staves[staff];
            if (s.marks.empty()) ReadStaffLines(staff, s);
            s.marks.push_back({GlyphPoint(glyph).x, state.inRegion});
        }
    }
    for (auto& [staff, s] : staves) ShadeRegion(staff, s);
    return Number(page.document_element(), "height");
}

void Legend(pugi::xml_node svg, const std::string& caption, double& width) {
    pugi::xml_node legend = svg.append_child("g");
    legend.append_attribute("class") = "legend";
    legend.append_attribute("font-family") = "sans-serif";
    auto text = [&](double x, double y, const std::string& words, const char* size, bool bold = false) {
        pugi::xml_node t = legend.append_child("text");
        t.append_attribute("x") = Num(x).c_str();
        t.append_attribute("y") = Num(y).c_str();
        t.append_attribute("font-size") = size;
        if (bold) t.append_attribute("font-weight") = "bold";
        t.text().set(PrintableText(words).c_str());
    };
    text(16, 28, caption, "20", true);
    double x = 16;
    auto swatch = [&](const char* colour, const std::string& label, const char* kind) {
        pugi::xml_node mark = legend.append_child(kind);
        if (std::string_view(kind) == "ellipse") {
            mark.append_attribute("cx") = Num(x + 8).c_str();
            mark.append_attribute("cy") = "56";
            mark.append_attribute("rx") = "7";
            mark.append_attribute("ry") = "5";
            mark.append_attribute("fill") = colour;
        } else if (std::string_view(kind) == "circle") {
            mark.append_attribute("cx") = Num(x + 8).c_str();
            mark.append_attribute("cy") = "56";
            mark.append_attribute("r") = "9";
            mark.append_attribute("fill") = "none";
            mark.append_attribute("stroke") = colour;
            mark.append_attribute("stroke-width") = "2.5";
        } else {
            mark.append_attribute("x") = Num(x).c_str();
            mark.append_attribute("y") = "47";
            mark.append_attribute("width") = "16";
            mark.append_attribute("height") = "18";
            mark.append_attribute("fill") = colour;
        }
        text(x + 22, 62, label, "16");
        x += 40 + 9.5 * static_cast<double>(label.size());
    };
    swatch(kPlainColour, "plays, spaced", "ellipse");
    swatch(kNoPlaybackColour, "no playback", "ellipse");
    swatch(kNoSpacingColour, "no spacing", "ellipse");
    swatch(kBothColour, "no playback, no spacing", "ellipse");
    swatch(kChangedColour, "changed by the command", "circle");
    swatch(kRegionColour, "the region", "rect");
    width = std::max(width, x);
}

std::string PitchOf(const pugi::xml_node& note) {
    const pugi::xml_node pitch = note.child("pitch");
    if (pitch) return std::string(pitch.child_value("step")) + "/" + pitch.child_value("alter") + "/" + pitch.child_value("octave");
    const pugi::xml_node unpitched = note.child("unpitched");
    return std::string("u/") + unpitched.child_value("display-step") + "/" + unpitched.child_value("display-octave");
}

std::string PartOf(const pugi::xml_node& note) {
    for (pugi::xml_node node = note.parent(); node; node = node.parent())
        if (std::string_view(node.name()) == "part") return node.attribute("id").value();
    return "";
}

bool HasTie(const pugi::xml_node& note, const char* type) {
    return note.find_child_by_attribute("tie", "type", type) ||
           note.child("notations").find_child_by_attribute("tied", "type", type);
}

void RemoveTies(pugi::xml_node note, const char* type) {
    while (pugi::xml_node tie = note.find_child_by_attribute("tie", "type", type)) note.remove_child(tie);
    for (pugi::xml_node notations : note.children("notations"))
        while (pugi::xml_node tied = notations.find_child_by_attribute("tied", "type", type)) notations.remove_child(tied);
}

}  // namespace

std::vector<NoteState> NoteStates(const std::vector<NotePlace>& places, const standin::Score& before, const standin::Score& after,
                                  const standin::Selection* region) {
    std::vector<NoteState> states(places.size());
    for (size_t k = 0; k < places.size(); ++k) {
        const NotePlace& p = places[k];
        if (p.staff == 0 || !after.Contains(p.staff, p.measure, p.layer) || !before.Contains(p.staff, p.measure, p.layer)) continue;
        const std::vector<standin::EntryBytes>& now = after.At(p.staff, p.measure, p.layer).entries;
        const std::vector<standin::EntryBytes>& then = before.At(p.staff, p.measure, p.layer).entries;
        if (p.entry < 0 || static_cast<size_t>(p.entry) >= std::min(now.size(), then.size())) continue;
        const standin::EntryBytes& entry = now[static_cast<size_t>(p.entry)];
        const standin::EntryBytes& was = then[static_cast<size_t>(p.entry)];
        NoteState& s = states[k];
        if (p.slot < 0) {
            s.rest = true;
            s.noSpacing = (standin::EntryFlags(entry) & standin::kEntryNoSpacingBit) != 0;
            s.changed = standin::EntryFlags(entry) != standin::EntryFlags(was);
        } else {
            if (p.slot >= std::min(standin::EntryNoteCount(entry), standin::EntryNoteCount(was))) continue;
            const uint32_t flags = standin::NoteFlags(entry, p.slot);
            s.noPlayback = (flags & standin::kNoteNoPlaybackBit) != 0;
            s.noSpacing = (flags & standin::kNoteNoSpacingBit) != 0;
            s.changed = flags != standin::NoteFlags(was, p.slot);
        }
        s.placed = true;
        s.staff = p.staff;
        s.measure = p.measure;
        s.layer = p.layer;
        s.entry = p.entry;
        if (region != nullptr) {
            const standin::Selection& r = *region;
            const int32_t position = standin::EntryPosition(entry);
            s.inRegion = p.staff >= r.startStaff && p.staff <= r.endStaff && p.measure >= r.startMeasure && p.measure <= r.endMeasure &&
                         (p.measure != r.startMeasure || position >= r.startPosition) &&
                         (p.measure != r.endMeasure || position < r.endPosition);
        }
    }
    return states;
}

std::string MarkedMusicXml(const std::string& original, const std::vector<NoteState>& states, bool colours) {
    WatchXmlMemory();
    // Edited where the parser met each note, in UTF-8: a document in another encoding is
    // read in UTF-8 (its BOM a character like any other) and written back in its own, so
    // that every byte the run does not change comes back as it was.
    pugi::xml_document probe;
    const pugi::xml_parse_result detected = probe.load_buffer(original.data(), original.size(), pugi::parse_minimal);
    ThrowIfXmlLackedMemory();
    if (!detected) throw InputError("the MusicXML score cannot be read again");
    const char* const encoding = IconvName(detected.encoding);
    probe.reset();
    const std::string document = encoding == nullptr ? original : Recoded(original, encoding, "UTF-8");
    pugi::xml_document parsed;
    const pugi::xml_parse_result result =
        parsed.load_buffer(document.data(), document.size(), pugi::parse_full | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    ThrowIfXmlLackedMemory();
    if (!result) throw InputError("the MusicXML score cannot be read again");
    const std::vector<pugi::xml_node> notes = ScoreNotes(parsed);
    std::vector<std::pair<size_t, NoteChanges>> changed;  // a note's index and its changes
    for (size_t k = 0; k < notes.size() && k < states.size(); ++k)
        if (NoteChanges changes = ChangesOf(notes[k], states[k], colours); !changes.Empty()) changed.emplace_back(k, std::move(changes));
    for (const auto& [k, changes] : changed) {
        const ptrdiff_t name = notes[k].offset_debug();
        if (name < 1 || document.compare(static_cast<size_t>(name) - 1, 5, "<note") != 0)
            throw InputError("the MusicXML score cannot be written again: a note is not where the parser met it");
    }
    struct Edit {
        size_t at, erased;
        std::string inserted;
    };
    std::vector<Edit> edits;
    for (const auto& [k, changes] : changed) {
        const size_t start = static_cast<size_t>(notes[k].offset_debug()) - 1;
        const size_t first = edits.size();
        for (const AttributeChange& change : changes.attributes) {
            const AttributeSpan span = AttributeIn(document, start, change.name);
            if (change.removed) edits.push_back({span.from, span.to - span.from, ""});
            else if (span.from != std::string::npos) edits.push_back({span.value, span.length, XmlEscaped(change.value)});
            else edits.push_back({start + 5, 0, std::string(" ") + change.name + "=\"" + XmlEscaped(change.value) + "\""});
        }
        const size_t content = AfterStartTag(document, start);
        if (!changes.keep.empty() && content != std::string::npos)
            edits.push_back({content, 0, std::string("<?") + kKeptDynamics + " " + changes.keep + "?>"});
        if (changes.unkeep) {  // the instruction's bytes, from "<?" to "?>"
            const size_t name = static_cast<size_t>(KeptDynamics(notes[k]).offset_debug());
            const size_t open = document.rfind("<?", name), close = document.find("?>", name);
            if (open != std::string::npos && close != std::string::npos) edits.push_back({open, close + 2 - open, ""});
        }
        std::stable_sort(edits.begin() + static_cast<ptrdiff_t>(first), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    }
    std::string out;
    out.reserve(document.size() + edits.size() * 24);
    size_t copied = 0;
    for (const Edit& edit : edits) {
        out.append(document, copied, edit.at - copied);
        out += edit.inserted;
        copied = edit.at + edit.erased;
    }
    out.append(document, copied, std::string::npos);
    return encoding == nullptr ? out : Recoded(out, "UTF-8", encoding);
}

std::string NotationDocument(const std::string& document, const std::vector<NoteState>& states, const MeasureSpan& span) {
    pugi::xml_document parsed = Parsed(document);
    const std::vector<pugi::xml_node> notes = ScoreNotes(parsed);
    for (size_t k = 0; k < notes.size(); ++k) {
        SetAttribute(notes[k], "id", kIdPrefix + std::to_string(k));
        SetAttribute(notes[k], "color", k < states.size() ? StateColourOf(states[k]) : kPlainColour);
    }
    return ForVerovio(parsed, span);
}

std::vector<std::string> NotationPictures(const std::vector<std::string>& pages, const std::vector<NoteState>& states,
                                          const std::string& caption, bool perPage) {
    WatchXmlMemory();
    std::vector<std::string> pictures;
    pugi::xml_document joined;
    pugi::xml_node svg;
    double width = 0, height = 0;
    // Closes the picture begun: its size, a white ground, and its text.
    auto finish = [&] {
        svg.prepend_attribute("viewBox") = ("0 0 " + Num(width) + " " + Num(height)).c_str();
        svg.prepend_attribute("height") = Num(height).c_str();
        svg.prepend_attribute("width") = Num(width).c_str();
        pugi::xml_node background = svg.prepend_child("rect");
        background.append_attribute("width") = "100%";
        background.append_attribute("height") = "100%";
        background.append_attribute("fill") = "white";
        StringWriter writer;
        joined.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
        pictures.push_back(std::move(writer.text));
        joined.reset();
        svg = {};
    };
    for (const std::string& text : pages) {
        if (!svg) {
            svg = joined.append_child("svg");
            svg.append_attribute("xmlns") = "http://www.w3.org/2000/svg";
            svg.append_attribute("xmlns:xlink") = "http://www.w3.org/1999/xlink";
            width = 0, height = 0;
            if (pictures.empty()) Legend(svg, caption, width), height = 80;
        }
        pugi::xml_document page;
        const bool loaded = static_cast<bool>(page.load_buffer(text.data(), text.size()));
        ThrowIfXmlLackedMemory();
        if (!loaded) throw InputError("Verovio engraved a page that is not well-formed SVG");
        const double pageHeight = MarkPage(page, states);
        pugi::xml_node placed = svg.append_copy(page.document_element());
        placed.remove_attribute("xmlns");
        placed.remove_attribute("xmlns:xlink");
        SetAttribute(placed, "y", Num(height));
        width = std::max(width, Number(placed, "width"));
        height += pageHeight;
        if (perPage) finish();
    }
    if (svg) finish();
    return pictures;
}

std::string PlaybackDocument(const std::string& document, const std::vector<NoteState>& states, const MeasureSpan& span) {
    pugi::xml_document parsed = Parsed(document);
    const std::vector<pugi::xml_node> notes = ScoreNotes(parsed);
    auto silent = [&](size_t k) { return k < states.size() && states[k].noPlayback; };
    // A note tied from a silent one is struck anew: its tie's start is gone.
    std::map<std::pair<std::string, std::string>, bool> tiedFromSilent;  // part and pitch
    std::vector<bool> restrike(notes.size(), false);
    for (size_t k = 0; k < notes.size(); ++k) {
        const auto key = std::make_pair(PartOf(notes[k]), PitchOf(notes[k]));
        if (HasTie(notes[k], "stop") && !silent(k)) restrike[k] = tiedFromSilent[key];
        if (HasTie(notes[k], "start")) tiedFromSilent[key] = silent(k);
    }
    // A silent note keeps its place, so that every chord, voice and staff keeps its time (a
    // chord with some notes silent sounds the others, with no rest put in): it is played at
    // nothing, the mark --musicxml-out writes, and its ties end with it.
    for (size_t k = 0; k < notes.size(); ++k) {
        pugi::xml_node note = notes[k];
        if (restrike[k]) RemoveTies(note, "stop");
        // A note that plays after the command plays, whatever mark the document came with
        // (the undo of a silence run on the silenced file).
        if (!silent(k) && Marked(note, kNoPlaybackMark)) {
            if (const pugi::xml_node kept = KeptDynamics(note)) SetAttribute(note, kNoPlaybackMark.attribute, kept.value());
            else note.remove_attribute(kNoPlaybackMark.attribute);
        }
        if (!silent(k)) continue;
        SetAttribute(note, kNoPlaybackMark.attribute, kNoPlaybackMark.value);
        RemoveTies(note, "start");
        RemoveTies(note, "stop");
    }
    return ForVerovio(parsed, span);
}

}  // namespace sim
