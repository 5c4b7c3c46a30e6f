// quorla-sim run: a command over a score, cancelled, by Ctrl-C, with measures by their printed numbers.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <zip.h>

#include "sim/input/musicxml_archive.h"
#include "sim/common/user_files.h"
#include "tests/support/quorla_sim_fixture.h"
#include "sim/input/score_json.h"

namespace {

// Runs a command over part of the bundled example and checks the edited score it writes against
// the report. The edited score is reread with the same reader the simulator uses for input.
TEST_F(QuorlaSim, RunsAJsonScoreAndWritesTheEditedOne) {
    const fs::path out = folder / "edited.json";
    // The region runs from measure 1, staff 1 at position 256 to measure 2, staff 2 at position
    // 512. So it covers 2 measures × 2 staves, which gives the 4 cells visited.
    const Outcome o = Run({"run", "Spacing OFF", "--score", example, "--region", "1:1@256-2:2@512", "--out", out.string(), "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report["result"], 1);
    EXPECT_EQ(report["cellsVisited"], 4);
    EXPECT_EQ(report["framesStored"], 3);
    EXPECT_EQ(report["bits"]["entryNoSpacing"]["set"], 3);
    EXPECT_EQ(report["bits"]["noteNoSpacing"]["set"], 2);
    // Each string is a staff and each character a measure. Staff 1 changed in measures 1 and 2,
    // staff 2 was visited there but not changed, and measure 3 is blank because it lies outside
    // the region.
    EXPECT_EQ(report["grid"], (std::vector<std::string>{"## ", ".. "}));

    const standin::Score edited = sim::ReadScoreJson(out.string());
    const auto& m1 = edited.At(1, 1, 0).entries;
    EXPECT_EQ(standin::EntryFlags(m1[0]), 0x0000);  // before the start position
    EXPECT_EQ(standin::EntryFlags(m1[1]), 0x0800);
    EXPECT_EQ(standin::EntryFlags(m1[2]), 0x0900);
    EXPECT_EQ(standin::NoteFlags(m1[2], 0), 0x00600000u);
    EXPECT_EQ(standin::EntryFlags(edited.At(1, 2, 0).entries[1]), 0x0000);  // at the end position
    // The folder must hold the output, or the loop below would find no temporary file in an empty
    // folder and pass for nothing.
    EXPECT_TRUE(fs::directory_iterator(folder) != fs::directory_iterator());
    for (const auto& file : fs::directory_iterator(folder))
        EXPECT_EQ(file.path().filename().string().find(sim::kTemporaryFilePrefix), std::string::npos) << "left a temporary file";
}

TEST_F(QuorlaSim, RunsARealMusicXmlScore) {
    const fs::path out = folder / "trio.json";
    // With no --region the whole score is walked: 5 staves × 18 measures gives the 90 cells
    // visited, and each cell's frame is loaded once.
    const Outcome o = Run({"run", "2", "--score", trio, "--hide-layers", "1,2,3", "--out", out.string(), "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report["score"], trio + ": 5 parts (clarinet in A, violino I, violino II, viola, violoncello), 5 staves, 18 measures, "
                               "247 entries, measures printed 0 to 16");
    EXPECT_EQ(report["cellsVisited"], 90);
    EXPECT_EQ(report["framesLoaded"], 90);
    EXPECT_EQ(report["bits"]["noteNoPlayback"]["set"], 186);
    // Counts the notes whose whole flag word equals the silenced value. The edited file must then
    // agree with the report's 186 set bits, so no other bit has been touched.
    int silenced = 0;
    const standin::Score edited = sim::ReadScoreJson(out.string());
    for (const standin::Frame& frame : edited.frames)
        for (const auto& entry : frame.entries)
            for (int n = 0; n < standin::EntryNoteCount(entry); ++n) silenced += standin::NoteFlags(entry, n) == 0x00400000u;
    EXPECT_EQ(silenced, 186);
}

// --trace lists every call the plug-in made of the editor, in order; a call that broke one
// of the editor's rules is marked with the rule.
TEST_F(QuorlaSim, TracesEveryCallOfTheRunAndMarksTheOnesThatBrokeARule) {
    // Counts the lines that begin with `start`, stepping from each line's first character to the
    // character after its newline.
    auto lines = [](const std::string& text, const std::string& start) {
        int count = 0;
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
            if (text.compare(at, start.size(), start) == 0) ++count;
        return count;
    };
    const fs::path kept = folder / "calls.trace";
    const Outcome good = Run({"run", "Playback OFF", "--sample", "--region", "2:1-3:2", "--trace", kept.string(), "--json"});
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(nlohmann::json::parse(good.out)["trace"], kept.string());
    const std::string calls = Slurp(kept);
    // The trace must begin with the start of the mass edit and not with some call made before it.
    EXPECT_EQ(calls.rfind("   QL_StartMassEdit(", 0), 0u) << calls;
    EXPECT_EQ(lines(calls, "   QL_MassEditProgress("), 4) << calls;
    // Every frame the plug-in loaded must be freed, once each.
    EXPECT_EQ(lines(calls, "   QL_LoadTGF("), lines(calls, "   QL_FreeTGF(")) << calls;
    // A call that broke a rule is marked with ">> " in place of the three spaces, so a good run
    // has no such line.
    EXPECT_EQ(lines(calls, ">> "), 0) << calls;

    // The run still ends with status 0: a broken rule is marked in the trace and does not fail the
    // run.
    const Outcome broken = Run({"run", "0", "--sample", "--plugin", BROKEN_PLUGIN_FOLDER "/broken_releases_twice.so", "--trace", kept.string()});
    ASSERT_EQ(broken.status, 0) << broken.err;
    const std::string marked = Slurp(kept);
    EXPECT_GT(lines(marked, ">> QL_FreeTGF("), 0) << marked;
    EXPECT_NE(marked.find(")   (QL_FreeTGF of a frame that is not lent)\n"), std::string::npos) << marked;
}

TEST_F(QuorlaSim, CancellingKeepsWhatWasStoredAndSaysWhere) {
    const fs::path out = folder / "cancelled.json";
    // Cancelling after 2 progress calls gives status 1. Measure 1 is walked staff by staff, so the
    // stop comes at measure 2, staff 1, as the "#--" rows show: measure 1 changed on both staves,
    // measures 2 and 3 not reached.
    const Outcome o = Run({"run", "Playback OFF", "--score", example, "--cancel-after", "2", "--out", out.string(), "--json"});
    EXPECT_EQ(o.status, 1);
    const auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report["cancelled"], true);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["stoppedAt"]["measure"], 2);
    EXPECT_EQ(report["stoppedAt"]["staff"], 1);
    EXPECT_EQ(report["cellsVisited"], 2);
    EXPECT_EQ(report["grid"], (std::vector<std::string>{"#--", "#--"}));
    const standin::Score edited = sim::ReadScoreJson(out.string());
    // What was stored before the cancel stays in the written score, and a cell past the stop keeps
    // no flag.
    EXPECT_EQ(standin::NoteFlags(edited.At(1, 1, 0).entries[0], 0), 0x00400000u);
    EXPECT_EQ(standin::NoteFlags(edited.At(1, 2, 0).entries[1], 0), 0u);

    // Without --json the report is text, and cancelling after 0 calls stops at the very first
    // cell.
    const Outcome text = Run({"run", "Playback OFF", "--score", example, "--cancel-after", "0"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("cancelled at measure 1 staff 1 (result 0)"), std::string::npos) << text.out;
}

TEST_F(QuorlaSim, CtrlCIsTheUserCancelling) {
    const fs::path out = folder / "report.json";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {QUORLA_SIM, "run", "Playback OFF", "--generate", "5000x40", "--json"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, QUORLA_SIM, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // While the score of 200,000 cells is still being built (about a second), well before
    // the walk could end: a Ctrl-C during the build cancels at the first progress call.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // SIGINT is caught and turned into a cancel, so the child must exit with status 1 rather than
    // die by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto report = nlohmann::json::parse(Slurp(out));
    EXPECT_EQ(report["cancelled"], true);
    EXPECT_EQ(report["result"], 0);
    // A cancel during the build stops the walk early: well under half of the 200,000 cells.
    EXPECT_LT(report["cellsVisited"].get<int>(), 80000);
    // Even a cancelled run hands back every frame it loaded.
    EXPECT_EQ(report["framesLoaded"], report["framesReleased"]);
}

// Measures are counted, and where the score prints other numbers (a pickup numbered 0) the
// report, the JSON, the picture and the edited score say both; --region takes either.
TEST_F(QuorlaSim, NamesMeasuresByTheirPrintedNumbersToo) {
    const std::string pickup = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/01e-Chords-PickupMeasures.xml";
    const fs::path out = folder / "edited.json", svg = folder / "picture.svg";
    // An "m" before a measure picks it by its printed number, so m0 is the pickup, which is
    // counted measure 1.
    const Outcome text = Run({"run", "2", "--score", pickup, "--region", "m0:1-m1:1", "--out", out.string(), "--svg", svg.string()});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("measures printed 0 to 1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("over measures 1 (printed 0)-2 (printed 1), staff 1 (Piano)"), std::string::npos) << text.out;
    EXPECT_NE(Slurp(svg).find(">1 (printed 0)</text>"), std::string::npos);
    // The edited JSON keeps the printed numbers, so on it m1 still means counted measure 2.
    const Outcome json = Run({"run", "2", "--score", out.string(), "--region", "m1:1-m1:1", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["region"]["startMeasure"], 2);
    EXPECT_EQ(report["region"]["startMeasurePrinted"], "1");
    EXPECT_EQ(report["measureNumbers"], nlohmann::json::array({"0", "1"}));
    // A printed number the score lacks is refused with status 2, and the message gives the printed
    // range.
    const Outcome missing = Run({"run", "2", "--score", pickup, "--region", "m7:1-m1:1"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--region m7:1-m1:1: no measure is printed 7 (the score prints 0 to 1)"), std::string::npos) << missing.err;
}

// Staves are known by their parts' names: a piano's two and a flute after them, in the
// report, its grid, the JSON, the picture and show; --region takes the names.
TEST_F(QuorlaSim, NamesStavesByTheirParts) {
    const std::string duo = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/x9-Parts-PianoThenFlute.xml";
    const fs::path svg = folder / "picture.svg";
    // Staff names match in any case, and a part with two staves is named with the staff after a
    // comma.
    const Outcome text = Run({"run", "Playback OFF", "--score", duo, "--region", "2:piano, lower-3:FLUTE", "--svg", svg.string()});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("over measures 2-3, staves 2 (Piano, lower) to 3 (Flute)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("        1 |    | Piano, upper\n        2 | ## | Piano, lower\n        3 | ## | Flute\n"), std::string::npos)
        << text.out;
    EXPECT_NE(Slurp(svg).find("staves 2 (Piano, lower) to 3 (Flute) of 3 staves"), std::string::npos);
    // A part name with several staves stands for its first staff at the start of the region and
    // its last at the end. So Piano-Piano gives staves 1 to 2.
    const Outcome json = Run({"run", "Playback OFF", "--score", duo, "--region", "1:Piano-4:Piano", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["region"]["startStaff"], 1);
    EXPECT_EQ(report["region"]["endStaff"], 2);
    EXPECT_EQ(report["region"]["endStaffName"], "Piano, lower");
    EXPECT_EQ(report["staffNames"], nlohmann::json::array({"Piano, upper", "Piano, lower", "Flute"}));
    const Outcome shown = Run({"show", "--score", duo});
    EXPECT_NE(shown.out.find("        3 |oooo| Flute\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(": 2 parts (Piano, Flute), 3 staves"), std::string::npos) << shown.out;
    // A name that matches no staff is refused, the closest name is offered, and every staff is
    // listed.
    const Outcome wrong = Run({"run", "Playback OFF", "--score", duo, "--region", "1:Flue-2:Flute"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("no staff is named \"Flue\"; did you mean \"Flute\"? The staves: 1 (Piano, upper), 2 (Piano, lower), 3 (Flute)"),
              std::string::npos) << wrong.err;
}

// A large score's grid covers several measures and staves with a cell, and says so; the
// legend names every mark it draws.
TEST_F(QuorlaSim, TheGridSaysHowItIsCompressed) {
    // 338 measures × 90 staves compress to columns of 4 measures and rows of 3 staves. That gives
    // 85 columns (338 / 4 rounded up) and 30 rows. Region 5-12 falls in columns 2 and 3.
    const Outcome run = Run({"run", "Playback OFF", "--generate", "338x90", "--region", "5-12"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("# changed, . visited unchanged, - not reached, blank outside the region"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("each column covers 4 measures, each row 3 staves"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n      1-3 | ##  "), std::string::npos) << run.out;  // measures 1-4 outside, 5-8 and 9-12 changed
    const Outcome shown = Run({"show", "--generate", "338x90"});
    EXPECT_NE(shown.out.find("each column covers 4 measures, each row 3 staves; a cell shows the first of B S P o among them"),
              std::string::npos) << shown.out;
    // The last row covers staves 88-90 and runs the full 85 columns.
    EXPECT_NE(shown.out.find("\n    88-90 |" + std::string(85, 'B') + "|\n"), std::string::npos) << shown.out;
    // A score small enough to draw cell for cell gets no compression note.
    const Outcome small = Run({"show", "--generate", "4x2"});
    EXPECT_EQ(small.out.find("each column covers"), std::string::npos) << small.out;
}

}  // namespace
