// The bridge's files between quorla-sim's builds: every field of the run's request and the
// score go over whole, a field added to the request but not carried fails here, and a file
// of another version or cut short is refused with a message, by the function and by the
// 32-bit build's part of a run alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sim/run/bridge_files.h"
#include "sim/common/input_error.h"
#include "sim/input/synthetic_score.h"
#include "tests/support/quorla_sim_fixture.h"

namespace {

// How many fields an aggregate has: the most initialisers it takes, each convertible to anything.
struct AnyField {
    template <class T>
    operator T() const;  // never called: only asked whether it converts
};

template <class T, class... Fields>
constexpr size_t FieldCount() {
    if constexpr (requires { T{Fields{}..., AnyField{}}; }) return FieldCount<T, Fields..., AnyField>();
    else return sizeof...(Fields);
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const sim::InputError& error) {
        return error.what();
    }
    return "";
}

// The mapped frames hold what the score holds, byte for byte.
bool SameFrames(const sim::MappedBridgeRequest& read, const standin::Score& score) {
    if (read.staves != score.staves || read.measures != score.measures || read.frames.size() != score.frames.size()) return false;
    for (size_t k = 0; k < score.frames.size(); ++k) {
        const standin::FrameRecords& r = read.frames[k];
        const standin::Frame& f = score.frames[k];
        if (r.count != f.entries.size() || std::memcmp(r.header, f.header.data(), f.header.size()) != 0 ||
            (r.count != 0 && std::memcmp(r.entries, f.entries.data(), r.count * standin::kEntryBytes) != 0))
            return false;
    }
    return true;
}

// Every field of RunRequest is carried: a field added to the request and not to CarryFields
// makes the counts differ; each carried field comes back as it went.
TEST_F(QuorlaSim, ARequestAndItsScoreComeBackWholeAndAnotherVersionOrACutOneIsRefused) {
    sim::RunRequest request;
    size_t carried = 0;
    sim::CarryFields(request, [&](auto&) { ++carried; });
    EXPECT_EQ(carried, FieldCount<sim::RunRequest>()) << "a field of RunRequest is not carried across the bridge (CarryFields)";

    const standin::Score score = sim::GenerateScore("6x3");
    request = {"./rf.dll", "Playback OFF", {41, 1, 2, 256, 3, 5, -1}, {false, true, false, true}, 7};
    ASSERT_FALSE(request == sim::RunRequest{});
    const fs::path path = folder / "run.request";
    sim::WriteBridgeRequest(path.string(), request, score);
    const sim::MappedBridgeRequest read(path.string());
    EXPECT_TRUE(SameFrames(read, score));
    EXPECT_TRUE(read.request == request);

    const std::string bytes = Slurp(path);
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string otherVersion = bytes;
    otherVersion[4] = static_cast<char>(otherVersion[4] + 1);
    std::string longer = bytes + "x";
    for (const Case& c : {Case{"another version", otherVersion, "made by another version of quorla-sim"},
                          Case{"cut short", bytes.substr(0, bytes.size() - 100), "cut short or damaged"},
                          Case{"cut in its head", bytes.substr(0, 10), "cut short"},
                          Case{"longer than its head says", longer, "cut short or damaged"},
                          Case{"another kind", "{\"staves\": 1}" + std::string(20, ' '), "another kind of file"}}) {
        SCOPED_TRACE(c.what);
        const fs::path bad = folder / "bad.request";
        std::ofstream(bad, std::ios::binary) << c.bytes;
        EXPECT_NE(ErrorOf([&] { const sim::MappedBridgeRequest refused(bad.string()); }).find(c.message), std::string::npos);
        // The 32-bit build's part of a run says so, and stops with status 2.
        const Outcome o = Run({"bridged", bad.string(), (folder / "run.result").string()});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// The 32-bit build's side as its editor drives it: stores made in the mapped request file, one
// frame stored twice; each store comes back as it left the frame, in order.
TEST_F(QuorlaSim, EveryStoreComesBackAsItLeftTheFrameAndACutResultIsRefused) {
    const standin::Score score = sim::GenerateScore("2x2");
    const fs::path requestFile = folder / "run.request", resultFile = folder / "run.result";
    sim::WriteBridgeRequest(requestFile.string(), {}, score);
    std::vector<standin::Cell> cells;  // two frames with entries
    for (int measure = 1; measure <= 2; ++measure)
        for (int staff = 1; staff <= 2; ++staff)
            if (!score.At(staff, measure, 0).entries.empty()) cells.push_back({staff, measure, 0});
    ASSERT_GE(cells.size(), 2u);
    const std::vector<std::pair<standin::Cell, uint8_t>> stores = {{cells[0], 0x11}, {cells[1], 0x22}, {cells[0], 0x33}};
    standin::EditorCounts counts;
    counts.progressCalls = 3;
    counts.framesStored = 3;
    counts.cancelledAtStaff = 2;
    counts.cancelledAtMeasure = 1;
    {
        sim::MappedBridgeRequest mapped(requestFile.string());
        sim::BridgeResultWriter writer(resultFile.string(), mapped.frames.size());
        for (const auto& [cell, fill] : stores) {
            const size_t frame = standin::FrameIndex(score, std::get<0>(cell), std::get<1>(cell), std::get<2>(cell));
            const standin::FrameRecords& now = mapped.frames[frame];
            writer.Storing(cell, frame, now);
            std::memset(now.entries, fill, now.count * standin::kEntryBytes);  // the editor takes the plug-in's entries
        }
        writer.Finish(0, 2, "Playback OFF", counts);
    }
    std::vector<std::pair<standin::Cell, uint8_t>> seen;
    const sim::BridgeResult back = sim::ReadBridgeResult(resultFile.string(), requestFile.string(), score, [&](const standin::Cell& cell, const standin::Frame& frame) {
        const auto& [staff, measure, layer] = cell;
        EXPECT_EQ(frame.header, score.At(staff, measure, layer).header);
        ASSERT_EQ(frame.entries.size(), score.At(staff, measure, layer).entries.size());
        const uint8_t fill = frame.entries[0][0];
        for (const standin::EntryBytes& entry : frame.entries)
            EXPECT_TRUE(std::all_of(entry.begin(), entry.end(), [&](uint8_t b) { return b == fill; }));
        seen.push_back({cell, fill});
    });
    EXPECT_EQ(seen, stores);
    EXPECT_EQ(back.result, 0);
    EXPECT_EQ(back.index, 2);
    EXPECT_EQ(back.menuText, "Playback OFF");
    EXPECT_EQ(std::make_tuple(back.counts.progressCalls, back.counts.framesStored, back.counts.cancelledAtStaff, back.counts.cancelledAtMeasure),
              std::make_tuple(3, 3, 2, 1));

    const std::string bytes = Slurp(resultFile);
    std::ofstream(resultFile, std::ios::binary) << bytes.substr(0, bytes.size() - 5);
    EXPECT_NE(ErrorOf([&] { sim::ReadBridgeResult(resultFile.string(), requestFile.string(), score, [](const standin::Cell&, const standin::Frame&) {}); })
                  .find("cut short"),
              std::string::npos);
}

}  // namespace
