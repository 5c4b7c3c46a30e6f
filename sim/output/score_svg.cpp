/*
 * Draws a score's note and entry flags as one SVG picture and, when a run report is given, marks
 * what that run changed and where its region lies. ScoreSvg loads the report's changes into a
 * Picture's key set, writes the legend, then picks a detailed view of systems and staves or a
 * coarse view of blocks, depending on staves times measures. Both views append elements to the
 * Picture's body string and set its width and height, which the final svg header reads. In the
 * detailed view, each measure's position span is computed once over all its staves and layers, so
 * entries at the same position line up across staves.
 */
#include "sim/output/score_svg.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <set>
#include <tuple>

#include "sim/output/flag_colours.h"
#include "sim/input/measure_numbers.h"
#include "sim/common/xml_text.h"

namespace sim {
namespace {

// Eight measures make one system row, and the picture is never wider than that many measures.
constexpr int kMeasuresPerSystem = 8;
constexpr double kMeasureWidth = 160;
constexpr double kLeft = 64;          // the staff labels
constexpr double kLaneHeight = 14;    // one layer of one staff
// Each staff is a stack of equal lanes, one per layer, so a layer's lane top is staffTop + layer *
// kLaneHeight.
constexpr double kStaffHeight = standin::kLayers * kLaneHeight;
constexpr double kStaffGap = 8;
constexpr double kSystemGap = 26;     // the measure numbers above each system
constexpr double kLegendHeight = 70;
constexpr double kPad = 8;            // inside a measure, before its first and after its last position
// If staves times measures exceeds this, the block view is drawn instead: for example, 40 staves
// by 101 measures gives 4040 cells, so blocks are drawn.
constexpr long kMostDrawnCells = 4000;  // beyond this, blocks of measures and staves
// The block grid has at most 120 columns and 60 rows; beyond that, several measures or staves
// share one square.
constexpr int kMostBlockColumns = 120;
constexpr int kMostBlockRows = 60;
constexpr double kBlockSize = 10;


using ChangeKey = std::tuple<int, int, int, int, int>;  // staff, measure, layer, entry, note (-1: the entry)

// Writes every coordinate in fixed notation with one decimal, so 12 becomes "12.0".
std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Collects the SVG elements in `body` while drawing; `report` null means there are no changes to
// mark and no region.
struct Picture {
    const standin::Score& score;
    const RunReport* report;
    // One key per FlagChange of the report; a note of -1 keys a change to the entry's own flag
    // word.
    std::set<ChangeKey> changed;
    std::string body;
    double width = 0;
    double height = 0;
    double legendWidth = 0;
    // Handed to MeasureName, which gives each measure's label.
    std::vector<std::string> printed;  // the measures' printed numbers, where they differ

    // `style` is pasted into the element unchanged, so callers must pass complete attributes; the
    // class attribute is written only when `cls` is non-empty.
    void Rect(double x, double y, double w, double h, const std::string& style, const std::string& cls = "") {
        body += "<rect" + (cls.empty() ? "" : " class=\"" + cls + "\"") + " x=\"" + Num(x) + "\" y=\"" + Num(y) +
                "\" width=\"" + Num(w) + "\" height=\"" + Num(h) + "\" " + style + "/>\n";
    }
    void Line(double x1, double y1, double x2, double y2, const std::string& style, const std::string& cls = "") {
        body += "<line" + (cls.empty() ? "" : " class=\"" + cls + "\"") + " x1=\"" + Num(x1) + "\" y1=\"" + Num(y1) +
                "\" x2=\"" + Num(x2) + "\" y2=\"" + Num(y2) + "\" " + style + "/>\n";
    }
    // Only the text content is escaped; `style` goes in unchanged.
    void Text(double x, double y, const std::string& text, const std::string& style = "") {
        body += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" " + style + ">" + XmlEscaped(text) + "</text>\n";
    }

    bool Changed(int staff, int measure, int layer, int entry, int note) const {
        return changed.count({staff, measure, layer, entry, note}) != 0;
    }

    // Writes the caption, prefixed with the command's name when there is a report, then a row of
    // swatches. Each swatch advances x by 20 plus 6.4 per label character as a width estimate:
    // "note" advances 45.6. legendWidth keeps the right end so ScoreSvg can widen the picture to
    // fit it.
    void Legend(const std::string& caption) {
        Text(8, 18, report != nullptr ? report->command + " over " + caption : caption, "font-size=\"14\" font-weight=\"bold\"");
        double x = 8;
        auto swatch = [&](const std::string& mark, const std::string& label) {
            body += mark;
            Text(x + 10, 44, label, "font-size=\"11\"");
            x += 20 + 6.4 * static_cast<double>(label.size());
            legendWidth = x;
        };
        // Reads x when it is called; each dot is built as a swatch's argument, before that swatch
        // moves x on.
        auto dot = [&](const char* colour) {
            return "<circle cx=\"" + Num(x + 4) + "\" cy=\"40\" r=\"3.2\" fill=\"" + colour + "\"/>\n";
        };
        swatch(dot(kPlainColour), "note");
        swatch(dot(kNoPlaybackColour), "no playback");
        swatch(dot(kNoSpacingColour), "no spacing");
        swatch(dot(kBothColour), "no playback, no spacing");
        swatch("<rect x=\"" + Num(x + 1) + "\" y=\"37\" width=\"6\" height=\"6\" fill=\"" + kRestColour + "\"/>\n", "rest");
        swatch("<rect x=\"" + Num(x) + "\" y=\"42\" width=\"8\" height=\"3\" fill=\"" + kNoSpacingColour + "\"/>\n",
               "entry without spacing");
        // The changed and region swatches appear only when there is something to mark them.
        if (report != nullptr) {
            swatch("<circle cx=\"" + Num(x + 4) + "\" cy=\"40\" r=\"4\" fill=\"none\" stroke=\"" + kChangedColour +
                       "\" stroke-width=\"1.6\"/>\n",
                   "changed by the command");
            swatch("<rect x=\"" + Num(x) + "\" y=\"35\" width=\"8\" height=\"10\" fill=\"" + kRegionColour + "\"/>\n",
                   "the region");
        }
    }
};

// The positions a measure spans across all its staves and layers: at least a 4/4 bar.
struct Span {
    int32_t low = 0;
    // 4096 is the least right end, so a sparse measure is still scaled as wide as this default.
    int32_t high = 4 * 1024;
};

// Lowers `low` to the least entry position and raises `high` to each position plus 1024, so the
// last entry sits short of the barline: entries at 0, 1024 and 4096 give 0..5120. Positions within
// 1024 of INT32_MAX are skipped so the sum cannot overflow.
Span SpanOf(const standin::Score& score, int measure) {
    Span span;
    for (int staff = 1; staff <= score.staves; ++staff)
        for (int layer = 0; layer < standin::kLayers; ++layer)
            for (const standin::EntryBytes& entry : score.At(staff, measure, layer).entries) {
                const int32_t position = standin::EntryPosition(entry);
                span.low = std::min(span.low, position);
                if (position < INT32_MAX - 1024) span.high = std::max(span.high, position + 1024);
            }
    return span;
}

double PositionX(double measureX, const Span& span, int32_t position) {
    // low is at most 0 and high at least 4096, so the divisor is never zero.
    const double share = (static_cast<double>(position) - span.low) / (static_cast<double>(span.high) - span.low);
    // Clamped, so positions outside the span, such as region bounds, stay inside the pads. With
    // span 0..4096 and position 2048, the share is 0.5, giving measureX + 8 + 72.
    return measureX + kPad + std::clamp(share, 0.0, 1.0) * (kMeasureWidth - 2 * kPad);
}

void DrawEntries(Picture& p, int staff, int measure, double measureX, double staffTop, const Span& span) {
    for (int layer = 0; layer < standin::kLayers; ++layer) {
        const double laneTop = staffTop + layer * kLaneHeight;
        const auto& entries = p.score.At(staff, measure, layer).entries;
        for (size_t e = 0; e < entries.size(); ++e) {
            const standin::EntryBytes& entry = entries[e];
            const int index = static_cast<int>(e);
            const double x = PositionX(measureX, span, standin::EntryPosition(entry));
            // A note of -1 looks up the entry's own flag change.
            const bool entryChanged = p.Changed(staff, measure, layer, index, -1);
            // The bar is drawn where no spacing is set, and also where the run changed the entry;
            // there it has no fill, so a flag the run cleared still shows, ringed in the changed
            // colour.
            if ((standin::EntryFlags(entry) & standin::kEntryNoSpacingBit) != 0 || entryChanged) {
                const bool set = (standin::EntryFlags(entry) & standin::kEntryNoSpacingBit) != 0;
                p.Rect(x - 4, laneTop + kLaneHeight - 3, 8, 2.5,
                       std::string("fill=\"") + (set ? kNoSpacingColour : "none") + "\"" +
                           (entryChanged ? std::string(" stroke=\"") + kChangedColour + "\" stroke-width=\"1\"" : ""),
                       entryChanged ? "entry-flag changed" : "entry-flag");
            }
            // Clamped so a stored count can never reach past the note slots.
            const int notes = std::clamp<int>(standin::EntryNoteCount(entry), 0, standin::kNoteSlots);
            // An entry with no notes is drawn as a rest square; a changed rest differs only by its
            // class.
            if (notes == 0) {
                p.Rect(x - 2.5, laneTop + kLaneHeight / 2 - 3, 5, 5, std::string("fill=\"") + kRestColour + "\"",
                       entryChanged ? "rest changed" : "rest");
                continue;
            }
            // Notes are stacked upward within the lane, its height less 5 shared evenly. With
            // kLaneHeight 14 and two notes, the step is 4.5, and the notes sit 8.25 and 3.75 below
            // the lane top.
            const double step = (kLaneHeight - 5) / notes;
            for (int n = 0; n < notes; ++n) {
                const double y = laneTop + kLaneHeight - 3.5 - step * (n + 0.5);
                const bool noteChanged = p.Changed(staff, measure, layer, index, n);
                std::string style = std::string("fill=\"") + NoteColour(standin::NoteFlags(entry, n)) + "\"";
                if (noteChanged) style += std::string(" stroke=\"") + kChangedColour + "\" stroke-width=\"1.4\"";
                else if (p.report != nullptr) style += " fill-opacity=\"0.45\"";
                p.body += "<circle class=\"" + std::string(noteChanged ? "note changed" : "note") + "\" cx=\"" + Num(x) +
                          "\" cy=\"" + Num(y) + "\" r=\"" + (noteChanged ? "3.2" : "2.6") + "\" " + style + "/>\n";
            }
        }
    }
}

// Shades the region's part of one system and draws its bounds where they cut a measure.
void DrawRegion(Picture& p, int firstMeasure, int lastMeasure, double systemTop, const std::vector<Span>& spans) {
    const standin::Selection& r = p.report->region;
    // The region is clamped to this system's measures and to existing staves; the function returns
    // when nothing overlaps.
    const int from = std::max<int>(r.startMeasure, firstMeasure), to = std::min<int>(r.endMeasure, lastMeasure);
    const int top = std::max<int>(r.startStaff, 1), bottom = std::min<int>(r.endStaff, p.score.staves);
    if (from > to || top > bottom) return;
    const double y = systemTop + kSystemGap + (top - 1) * (kStaffHeight + kStaffGap) - 3;
    // The shaded height covers the region's staves and the gaps between them, plus 3 above and
    // below.
    const double h = (bottom - top + 1) * (kStaffHeight + kStaffGap) - kStaffGap + 6;
    for (int m = from; m <= to; ++m) {
        const double measureX = kLeft + (m - firstMeasure) * kMeasureWidth;
        // Measures count from 1, so measure m's span is at index m - 1.
        const Span& span = spans[static_cast<size_t>(m - 1)];
        double x1 = measureX, x2 = measureX + kMeasureWidth;
        // A bound is drawn only in the region's own first or last measure, and only where it falls
        // inside the measure's span; otherwise the shading runs to the barline.
        const bool cutsStart = m == r.startMeasure && r.startPosition > span.low;
        const bool cutsEnd = m == r.endMeasure && r.endPosition < span.high;
        if (cutsStart) x1 = PositionX(measureX, span, r.startPosition);
        if (cutsEnd) x2 = PositionX(measureX, span, r.endPosition);
        // Skipped when start and end map to the same point, or in the wrong order, within one
        // measure.
        if (x2 > x1) p.Rect(x1, y, x2 - x1, h, std::string("fill=\"") + kRegionColour + "\"", "region");
        const std::string bound = std::string("stroke=\"") + kChangedColour + "\" stroke-dasharray=\"4 3\" stroke-width=\"1.2\"";
        if (cutsStart) p.Line(x1, y - 4, x1, y + h + 4, bound, "bound");
        if (cutsEnd) p.Line(x2, y - 4, x2, y + h + 4, bound, "bound");
    }
}

void DrawSystems(Picture& p) {
    const standin::Score& score = p.score;
    std::vector<Span> spans;
    // Spans are computed for all measures up front, because DrawRegion and DrawEntries both need
    // them for every system.
    for (int m = 1; m <= score.measures; ++m) spans.push_back(SpanOf(score, m));
    const int across = std::min(score.measures, kMeasuresPerSystem);
    const double systemHeight = kSystemGap + score.staves * (kStaffHeight + kStaffGap);
    // The number of systems is rounded up: 20 measures make 3 systems, the last holding measures
    // 17 to 20.
    const int systems = (score.measures + kMeasuresPerSystem - 1) / kMeasuresPerSystem;
    p.width = kLeft + across * kMeasureWidth + 16;
    p.height = kLegendHeight + systems * systemHeight + 8;
    for (int system = 0; system < systems; ++system) {
        const int first = system * kMeasuresPerSystem + 1;
        const int last = std::min(score.measures, first + kMeasuresPerSystem - 1);
        const double top = kLegendHeight + system * systemHeight;
        // The region is drawn before the staves and notes, so its shading lies beneath them.
        if (p.report != nullptr) DrawRegion(p, first, last, top, spans);
        for (int staff = 1; staff <= score.staves; ++staff) {
            const double staffTop = top + kSystemGap + (staff - 1) * (kStaffHeight + kStaffGap);
            p.Text(6, staffTop + kStaffHeight / 2 + 4, "staff " + std::to_string(staff), "font-size=\"11\"");
            // Layer 0 needs no line of its own, as the staff frame forms its top edge.
            for (int layer = 1; layer < standin::kLayers; ++layer)
                p.Line(kLeft, staffTop + layer * kLaneHeight, kLeft + (last - first + 1) * kMeasureWidth,
                       staffTop + layer * kLaneHeight, "stroke=\"#e4e4e4\"");
            p.Rect(kLeft, staffTop, (last - first + 1) * kMeasureWidth, kStaffHeight, "fill=\"none\" stroke=\"#888888\"");
        }
        for (int m = first; m <= last; ++m) {
            const double measureX = kLeft + (m - first) * kMeasureWidth;
            p.Text(measureX + 3, top + kSystemGap - 8, MeasureName(m, p.printed), "font-size=\"10\" fill=\"#555555\"");
            // Each measure gets a barline at its left edge, spanning all staves of the system.
            p.Line(measureX, top + kSystemGap, measureX, top + systemHeight - kStaffGap, "stroke=\"#888888\"");
            for (int staff = 1; staff <= score.staves; ++staff)
                DrawEntries(p, staff, m, measureX, top + kSystemGap + (staff - 1) * (kStaffHeight + kStaffGap),
                            spans[static_cast<size_t>(m - 1)]);
        }
    }
}

// A large score: each square stands for a block of measures and staves, coloured by the
// flags most of its notes carry, red where the run changed any of them.
void DrawBlocks(Picture& p) {
    const standin::Score& score = p.score;
    // `across` is the number of measures per square and `down` the number of staves per square,
    // both rounded up. For example, 500 measures give across 5 and 100 columns, and 30 staves give
    // down 1 and 30 rows.
    const int across = (score.measures + kMostBlockColumns - 1) / kMostBlockColumns;
    const int down = (score.staves + kMostBlockRows - 1) / kMostBlockRows;
    const int columns = (score.measures + across - 1) / across, rows = (score.staves + down - 1) / down;
    std::set<std::pair<int, int>> changedBlocks;
    if (p.report != nullptr)
        for (const standin::FlagChange& c : p.report->changes) changedBlocks.insert({(c.staff - 1) / down, (c.measure - 1) / across});
    // The picture is at least 640 wide, even for few columns.
    p.width = std::max(kLeft + columns * kBlockSize + 16, 640.0);
    p.height = kLegendHeight + 24 + rows * kBlockSize + 8;
    p.Text(8, kLegendHeight + 8,
           "each square: " + std::to_string(across) + " measure" + (across > 1 ? "s" : "") + " by " + std::to_string(down) +
               " staff" + (down > 1 ? "s" : ""),
           "font-size=\"11\"");
    const double top = kLegendHeight + 24;
    for (int row = 0; row < rows; ++row) {
        // Only every fifth row is labelled, with the first staff of that row.
        if (row % 5 == 0) p.Text(6, top + row * kBlockSize + 9, "staff " + std::to_string(row * down + 1), "font-size=\"9\"");
        for (int column = 0; column < columns; ++column) {
            long counts[4] = {0, 0, 0, 0};  // plain, no playback, no spacing, neither
            for (int s = row * down + 1; s <= std::min(score.staves, (row + 1) * down); ++s)
                for (int m = column * across + 1; m <= std::min(score.measures, (column + 1) * across); ++m)
                    for (int layer = 0; layer < standin::kLayers; ++layer)
                        for (const standin::EntryBytes& entry : score.At(s, m, layer).entries)
                            for (int n = 0; n < std::clamp<int>(standin::EntryNoteCount(entry), 0, standin::kNoteSlots); ++n) {
                                const uint32_t flags = standin::NoteFlags(entry, n);
                                // The index is built from two bits: no playback adds 1 and no
                                // spacing adds 2, so 3 means both flags and matches kBothColour
                                // below. Rests have no notes and are not counted.
                                ++counts[((flags & standin::kNoteNoPlaybackBit) != 0 ? 1 : 0) +
                                         ((flags & standin::kNoteNoSpacingBit) != 0 ? 2 : 0)];
                            }
            // On a tie, max_element keeps the first maximum, so the lower index wins. A block with
            // no notes is grey.
            const long* most = std::max_element(counts, counts + 4);
            const char* colours[] = {kPlainColour, kNoPlaybackColour, kNoSpacingColour, kBothColour};
            const bool changed = changedBlocks.count({row, column}) != 0;
            const char* fill = *most == 0 ? "#eeeeee" : colours[most - counts];
            p.Rect(kLeft + column * kBlockSize, top + row * kBlockSize, kBlockSize - 1, kBlockSize - 1,
                   std::string("fill=\"") + fill + "\"" +
                       (changed ? std::string(" stroke=\"") + kChangedColour + "\" stroke-width=\"1.5\"" : ""),
                   changed ? "block changed" : "block");
        }
    }
    if (p.report != nullptr) {
        const standin::Selection& r = p.report->region;
        // The region is clamped to the score, then its corner measures and staves are mapped to
        // blocks. One outline, 2 units outside, surrounds every block it touches.
        const int c1 = (std::max<int>(r.startMeasure, 1) - 1) / across, c2 = (std::min<int>(r.endMeasure, score.measures) - 1) / across;
        const int r1 = (std::max<int>(r.startStaff, 1) - 1) / down, r2 = (std::min<int>(r.endStaff, score.staves) - 1) / down;
        if (c1 <= c2 && r1 <= r2)
            p.Rect(kLeft + c1 * kBlockSize - 2, top + r1 * kBlockSize - 2, (c2 - c1 + 1) * kBlockSize + 3,
                   (r2 - r1 + 1) * kBlockSize + 3, "fill=\"none\" stroke=\"#c9a800\" stroke-width=\"2\"", "region");
    }
}

}  // namespace

std::string ScoreSvg(const standin::Score& score, const RunReport* report, const std::vector<std::string>& measureNumbers,
                     const StaffNames& staffNames) {
    // Measure numbers are copied into `printed`; the change set and body start empty.
    Picture picture{score, report, {}, {}, 0, 0, 0, measureNumbers};
    if (report != nullptr)
        for (const standin::FlagChange& c : report->changes) picture.changed.insert({c.staff, c.measure, c.layer, c.entry, c.note});
    // The product is taken in long, so large scores cannot overflow int.
    const long cells = static_cast<long>(score.staves) * score.measures;
    const std::string size = std::to_string(score.staves) + " staves by " + std::to_string(score.measures) + " measures";
    if (report != nullptr) {
        const standin::Selection& r = report->region;
        // The caption gives the region, the score's size, the change counts, and whether the user
        // cancelled.
        picture.Legend("measures " + MeasureName(r.startMeasure, measureNumbers) + "-" + MeasureName(r.endMeasure, measureNumbers) + ", " +
                       StavesText(r.startStaff, r.endStaff, staffNames) + " of " + size + ": " +
                       std::to_string(report->notesChanged) + " notes and " + std::to_string(report->entriesChanged) +
                       " entries changed" + (report->cancelled ? " before the user cancelled" : ""));
    } else {
        picture.Legend("the flags of a score of " + size);
    }
    // The choice is made by cell count alone; for example, 4000 cells are still drawn in detail.
    if (cells <= kMostDrawnCells) DrawSystems(picture);
    else DrawBlocks(picture);
    // Applied after drawing, since both views set width without regard to the legend.
    picture.width = std::max(picture.width, picture.legendWidth + 8);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           Num(picture.width) + "\" height=\"" + Num(picture.height) + "\" viewBox=\"0 0 " + Num(picture.width) + " " +
           Num(picture.height) + "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" +
           picture.body + "</svg>\n";
}

}  // namespace sim
