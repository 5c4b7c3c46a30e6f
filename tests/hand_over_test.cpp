// The binary hand-over between quorla-sim's builds: what goes over comes back whole, and a
// file of another version or cut short is refused with a message, by the function and by
// the 32-bit build's part of a run alike.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/hand_over.h"
#include "sim/input_error.h"
#include "sim/synthetic_score.h"
#include "tests/support/quorla_sim_fixture.h"

namespace {

// Returns the message of an InputError the action throws, or an empty string if it returns
// normally; any other exception escapes to the test. An empty result makes the EXPECT_NE checks
// below fail, since find then gives npos.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const sim::InputError& error) {
        return error.what();
    }
    return "";
}

// Compares only the staff and measure counts and, in order, each frame's header and entries; no
// other part of a Score is compared.
bool SameFrames(const standin::Score& a, const standin::Score& b) {
    if (a.staves != b.staves || a.measures != b.measures || a.frames.size() != b.frames.size()) return false;
    for (size_t k = 0; k < a.frames.size(); ++k)
        if (a.frames[k].header != b.frames[k].header || a.frames[k].entries != b.frames[k].entries) return false;
    return true;
}

TEST_F(QuorlaSim, AHandOverComesBackWholeAndAnotherVersionOrACutOneIsRefused) {
    const standin::Score score = sim::GenerateScore("6x3");
    sim::HostedRun run{"./rf.dll", "Playback OFF", {}, {false, true, false, true}, 7};
    // The seven values match, in order, the tuple compared below: startRef, startStaff,
    // startMeasure, startPosition, endStaff, endMeasure, endPosition.
    run.region = {41, 1, 2, 256, 3, 5, -1};
    const fs::path path = folder / "run.handover";
    sim::WriteHandOver(path.string(), run, score);

    standin::Score read;
    const sim::HostedRun back = sim::ReadHandOver(path.string(), read);
    EXPECT_TRUE(SameFrames(read, score));
    EXPECT_EQ(back.plugin, run.plugin);
    EXPECT_EQ(back.command, run.command);
    // Tuples compare the region field by field, since the test uses no equality operator for the
    // region itself.
    EXPECT_EQ(std::make_tuple(back.region.startRef, back.region.startStaff, back.region.startMeasure, back.region.startPosition,
                              back.region.endStaff, back.region.endMeasure, back.region.endPosition),
              std::make_tuple(run.region.startRef, run.region.startStaff, run.region.startMeasure, run.region.startPosition,
                              run.region.endStaff, run.region.endMeasure, run.region.endPosition));
    EXPECT_EQ(back.hiddenLayers, run.hiddenLayers);
    EXPECT_EQ(back.cancelAfter, run.cancelAfter);

    const std::string bytes = Slurp(path);
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string otherVersion = bytes;
    // Changing only byte 4 must produce the version message, not a damage message, so the reader
    // checks that byte before the body.
    otherVersion[4] = static_cast<char>(otherVersion[4] + 1);
    // A single trailing byte must be refused as well, so the reader checks the length exactly, not
    // merely that enough bytes are there.
    std::string longer = bytes + "x";
    // The messages are matched as substrings, so "cut short" for the ten-byte case would also
    // accept "cut short or damaged".
    for (const Case& c : {Case{"another version", otherVersion, "made by another version of quorla-sim"},
                          Case{"cut short", bytes.substr(0, bytes.size() - 100), "cut short or damaged"},
                          Case{"cut in its head", bytes.substr(0, 10), "cut short"},
                          Case{"longer than its head says", longer, "cut short or damaged"},
                          Case{"another kind", "{\"staves\": 1}" + std::string(20, ' '), "another kind of file"}}) {
        SCOPED_TRACE(c.what);
        const fs::path bad = folder / "bad.handover";
        // The temporary stream closes at the end of this statement, so every byte is on disk
        // before it is read; each case truncates the same file.
        std::ofstream(bad, std::ios::binary) << c.bytes;
        EXPECT_NE(ErrorOf([&] { sim::ReadHandOver(bad.string(), read); }).find(c.message), std::string::npos);
        // The 32-bit build's part of a run says so, and stops with status 2.
        const Outcome o = Run({"hosted", bad.string(), (folder / "run.handback").string()});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

TEST_F(QuorlaSim, AHandBackComesBackWholeAndACutOneIsRefused) {
    const standin::Score score = sim::GenerateScore("2x2");
    const fs::path path = folder / "run.handback";
    standin::EditorCounts counts;
    counts.progressCalls = 3;
    counts.framesStored = 2;
    counts.cancelledAtStaff = 2;
    counts.cancelledAtMeasure = 1;
    {
        sim::HandBackWriter writer(path.string());
        writer.Stored({1, 2, 0}, score.At(1, 2, 0));
        writer.Stored({2, 1, 3}, score.At(2, 1, 3));
        writer.Finish(0, 2, "Playback OFF", counts);
    }
    std::vector<standin::Cell> cells;
    // The callback gets each stored cell and frame in the order they were written; the expected
    // cells below check that order.
    const sim::HandedBack back = sim::ReadHandBack(path.string(), [&](const standin::Cell& cell, const standin::Frame& frame) {
        cells.push_back(cell);
        const auto& [staff, measure, layer] = cell;
        EXPECT_EQ(frame.entries, score.At(staff, measure, layer).entries);
    });
    EXPECT_EQ(cells, (std::vector<standin::Cell>{{1, 2, 0}, {2, 1, 3}}));
    EXPECT_EQ(back.result, 0);
    EXPECT_EQ(back.index, 2);
    EXPECT_EQ(back.menuText, "Playback OFF");
    EXPECT_EQ(std::make_tuple(back.counts.progressCalls, back.counts.framesStored, back.counts.cancelledAtStaff, back.counts.cancelledAtMeasure),
              std::make_tuple(3, 2, 2, 1));

    const std::string bytes = Slurp(path);
    // Only the last five bytes are dropped, so the tail that Finish wrote is no longer whole and
    // reading must report the file cut short.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() - 5);
    EXPECT_NE(ErrorOf([&] { sim::ReadHandBack(path.string(), [](const standin::Cell&, const standin::Frame&) {}); }).find("cut short"),
              std::string::npos);
}

}  // namespace
