// quorla-sim run as a person runs it: exit status, what it prints, what it writes.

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

#include "sim/musicxml_archive.h"
#include "tests/support/quorla_sim_fixture.h"
#include "sim/score_json.h"

namespace {

// Without arguments the program runs its demo. The demo must end normally, print command 2 as
// Playback OFF, and report 16 note no-playback bits set.
TEST_F(QuorlaSim, WithoutArgumentsRunsTheDemo) {
    const Outcome o = Run({});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("[2] Playback OFF"), std::string::npos);
    EXPECT_NE(o.out.find("ran to the end (result 1)"), std::string::npos);
    EXPECT_NE(o.out.find("note no-playback (0x00400000): 16 set"), std::string::npos) << o.out;
}

// The list pairs index 3 with its menu text, then its description.
TEST_F(QuorlaSim, ListsTheMenu) {
    const Outcome o = Run({"list"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("[3] Playback ON   Mark the region's entries to playback."), std::string::npos) << o.out;
}

// A region is written measure:staff@position-measure:staff@position. Here it covers measures 1 to
// 2 of staves 1 to 2, so 4 cells, with the start cut at position 256 and the end at 512.
TEST_F(QuorlaSim, RunsAJsonScoreAndWritesTheEditedOne) {
    const fs::path out = folder / "edited.json";
    const Outcome o = Run({"run", "Spacing OFF", "--score", example, "--region", "1:1@256-2:2@512", "--out", out.string(), "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report["result"], 1);
    EXPECT_EQ(report["cellsVisited"], 4);
    EXPECT_EQ(report["framesStored"], 3);
    EXPECT_EQ(report["bits"]["entryNoSpacing"]["set"], 3);
    EXPECT_EQ(report["bits"]["noteNoSpacing"]["set"], 2);
    // There is one grid row per staff and one column per measure: # where a cell changed, . where
    // it was visited unchanged, and a space outside the region.
    EXPECT_EQ(report["grid"], (std::vector<std::string>{"## ", ".. "}));

    const standin::Score edited = sim::ReadScoreJson(out.string());
    const auto& m1 = edited.At(1, 1, 0).entries;
    EXPECT_EQ(standin::EntryFlags(m1[0]), 0x0000);  // before the start position
    EXPECT_EQ(standin::EntryFlags(m1[1]), 0x0800);
    // Spacing OFF adds 0x0800 alone, so 0x0900 is an entry that already carried 0x0100. Likewise
    // the note's 0x00600000 is 0x00200000 added to a 0x00400000 already there.
    EXPECT_EQ(standin::EntryFlags(m1[2]), 0x0900);
    EXPECT_EQ(standin::NoteFlags(m1[2], 0), 0x00600000u);
    EXPECT_EQ(standin::EntryFlags(edited.At(1, 2, 0).entries[1]), 0x0000);  // at the end position
    // The folder holds at least the written output, so the loop below checks real names for a
    // leftover .tmp- file.
    EXPECT_TRUE(fs::directory_iterator(folder) != fs::directory_iterator());
    for (const auto& file : fs::directory_iterator(folder))
        EXPECT_EQ(file.path().filename().string().find(".tmp-"), std::string::npos) << "left a temporary file";
}

TEST_F(QuorlaSim, RunsARealMusicXmlScore) {
    const fs::path out = folder / "trio.json";
    // Hiding layers 1 to 3 leaves layer 0: 5 staves × 18 measures make 90 cells, and each cell
    // loads one frame, so both counts are 90.
    const Outcome o = Run({"run", "2", "--score", trio, "--hide-layers", "1,2,3", "--out", out.string(), "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto report = nlohmann::json::parse(o.out);
    // The score line gives parts, staves, measures and entries, and the range of printed measure
    // numbers.
    EXPECT_EQ(report["score"], trio + ": 5 parts, 5 staves, 18 measures, 247 entries, measures printed 0 to 16");
    EXPECT_EQ(report["cellsVisited"], 90);
    EXPECT_EQ(report["framesLoaded"], 90);
    EXPECT_EQ(report["bits"]["noteNoPlayback"]["set"], 186);
    int silenced = 0;
    const standin::Score edited = sim::ReadScoreJson(out.string());
    // A note counts only if its flags equal 0x00400000 exactly. Matching the 186 set means every
    // silenced note carries no other flag bit.
    for (const standin::Frame& frame : edited.frames)
        for (const auto& entry : frame.entries)
            for (int n = 0; n < standin::EntryNoteCount(entry); ++n) silenced += standin::NoteFlags(entry, n) == 0x00400000u;
    EXPECT_EQ(silenced, 186);
}

TEST_F(QuorlaSim, CancellingKeepsWhatWasStoredAndSaysWhere) {
    const fs::path out = folder / "cancelled.json";
    // --cancel-after N lets N cells be walked and cancels at the next one. With 2, measure 1's two
    // staves are visited and the walk stops at measure 2, staff 1.
    const Outcome o = Run({"run", "Playback OFF", "--score", example, "--cancel-after", "2", "--out", out.string(), "--json"});
    // A cancelled run exits with status 1, yet its report and the edited score are still written.
    EXPECT_EQ(o.status, 1);
    const auto report = nlohmann::json::parse(o.out);
    EXPECT_EQ(report["cancelled"], true);
    EXPECT_EQ(report["result"], 0);
    EXPECT_EQ(report["stoppedAt"]["measure"], 2);
    EXPECT_EQ(report["stoppedAt"]["staff"], 1);
    EXPECT_EQ(report["cellsVisited"], 2);
    // Each staff's row marks measure 1 changed and the two measures never reached with -.
    EXPECT_EQ(report["grid"], (std::vector<std::string>{"#--", "#--"}));
    const standin::Score edited = sim::ReadScoreJson(out.string());
    // The bit stored before the cancel stays; an entry the walk never stored stays 0.
    EXPECT_EQ(standin::NoteFlags(edited.At(1, 1, 0).entries[0], 0), 0x00400000u);
    EXPECT_EQ(standin::NoteFlags(edited.At(1, 2, 0).entries[1], 0), 0u);

    // With 0 the walk cancels at its very first cell.
    const Outcome text = Run({"run", "Playback OFF", "--score", example, "--cancel-after", "0"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("cancelled at measure 1 staff 1 (result 0)"), std::string::npos) << text.out;
}

TEST_F(QuorlaSim, CtrlCIsTheUserCancelling) {
    const fs::path out = folder / "report.json";
    // The child is spawned by hand so that it can be signalled mid-run. Its standard output, the
    // JSON report, goes to a file.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The first argument repeats the program's path as argv[0]. args owns the strings argv points
    // into, so it must outlive posix_spawn.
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
    // The program must catch SIGINT and exit on its own; dying by the signal fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto report = nlohmann::json::parse(Slurp(out));
    EXPECT_EQ(report["cancelled"], true);
    EXPECT_EQ(report["result"], 0);
    // Far fewer than the 200,000 cells were walked, and every frame loaded was released despite
    // the cancel.
    EXPECT_LT(report["cellsVisited"].get<int>(), 80000);
    EXPECT_EQ(report["framesLoaded"], report["framesReleased"]);
}

TEST_F(QuorlaSim, BadInputGetsOneClearMessageStatusTwoAndNothingWritten) {
    const fs::path out = folder / "never.json";
    const fs::path badJson = folder / "bad.json";
    std::ofstream(badJson) << "{\"staves\": 2,\n  \"measures\": [}\n";
    const fs::path badXml = folder / "bad.musicxml";
    std::ofstream(badXml) << "<score-partwise>\n<part id=\"P1\">\n<measure>\n</part>\n";
    const fs::path timewise = folder / "timewise.xml";
    // This file is well-formed but timewise, and it gives no parts with measures.
    std::ofstream(timewise) << "<score-timewise/>\n";
    const fs::path notPlugin = folder / "not-a-plugin.so";
    std::ofstream(notPlugin) << "not a library";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case pairs its arguments with part of the message expected on standard error. Layers
    // are numbered 0 to 3, so --hide-layers 4 is refused.
    const std::vector<Case> cases = {
        {{"run", "0", "--score", (folder / "missing.json").string()}, "cannot read " + (folder / "missing.json").string()},
        {{"run", "0", "--score", badJson.string()}, badJson.string() + ":2:16: syntax error"},
        {{"run", "0", "--score", badXml.string()}, badXml.string() + ":4:"},
        {{"run", "0", "--score", timewise.string()}, "timewise.xml: the score has no parts with measures"},
        {{"run", "0", "--score", example, "--region", "1:1-4:1"}, "--region 1:1-4:1: measure 4 is outside the score (1 to 3)"},
        {{"run", "Spacing off", "--score", example}, "unknown command \"Spacing off\"; the plug-in offers \"Spacing OFF\" (0)"},
        {{"run", "0", "--score", example, "--plugin", notPlugin.string()}, notPlugin.string()},
        {{"run", "0", "--score", example, "--plugin", LIBRARY_WITHOUT_ENTRY_POINTS}, "has no entry point QuorlaExtensionVersion"},
        {{"run", "0", "--generate", "9x99999"}, "--generate 9x99999"},
        {{"run", "0", "--hide-layers", "4"}, "--hide-layers"},
        {{"run", "0", "--score", example, "--region", "2:1-1:1"}, "--region 2:1-1:1: reversed: the first cell (measure 2, staff 1) comes after the last (measure 1, staff 1) (see quorla-sim run --help)"},
        {{"run", "0", "--score", example, "--region", "1:2-1:1"}, "reversed"},
        {{"run", "0", "--score", example, "--region", "2:1@512-2:2@256"}, "reversed: it starts at position 512 and ends before position 256"},
        {{"run", "0", "--cancel-after", "-1"}, "--cancel-after: expected a whole number, 0 or more (see quorla-sim run --help)"},
        {{"validate", REGIONFLAGS_SO, "--seconds", "0"}, "--seconds: Value 0 not in range 1 to 86400 (see quorla-sim validate --help)"},
        {{"validate", REGIONFLAGS_SO, "--seed", "-1"}, "--seed: expected a whole number, 0 or more"},
        {{"show", "--score", (folder / "missing.json").string()}, "(see quorla-sim show --help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        // Every case also names an --out file, so the checks below show that a refused run writes
        // nothing.
        args.insert(args.end(), {"--out", out.string()});
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Every refusal gives exactly one line on standard error, nothing on standard output, and
        // status 2.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// An archive written with libzip: each member's name and text.
void WriteZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    // libzip writes the members only at zip_close, from buffers it neither copies nor frees (the
    // last argument 0). Each text must therefore live until then, and the members vector keeps
    // them alive.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const auto& [name, text] : members)
        ASSERT_GE(zip_file_add(archive, name.c_str(), zip_source_buffer(archive, text.data(), text.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// Wraps rootfile elements in the text of a META-INF/container.xml.
std::string Container(const std::string& rootfiles) {
    return "<?xml version=\"1.0\"?><container><rootfiles>" + rootfiles + "</rootfiles></container>";
}

// The cap on a member counts the bytes actually inflated: a member of exactly 64 MB is read,
// and one whose headers claim 1,000 bytes but inflate past the cap is stopped there.
TEST_F(QuorlaSim, TheArchiveCapCountsTheBytesInflated) {
    // The smallest score used here: one part, one measure, one rest.
    const std::string score = "<score-partwise><part-list><score-part id=\"P1\"/></part-list><part id=\"P1\"><measure>"
                              "<note><rest/><duration>1</duration></note></measure></part></score-partwise>";
    const std::string container = Container("<rootfile full-path=\"score.xml\"/>");
    const fs::path exact = folder / "exact.mxl", understated = folder / "understated.mxl";
    // The first member is padded to exactly 64u << 20 = 67,108,864 bytes, the cap itself. The
    // second gets that many spaces after the score, so it passes the cap by the score's length.
    WriteZip(exact, {{"META-INF/container.xml", container}, {"score.xml", score + std::string((64u << 20) - score.size(), ' ')}});
    WriteZip(understated, {{"META-INF/container.xml", container}, {"score.xml", score + std::string(64u << 20, ' ')}});
    std::string bytes = Slurp(understated);
    // ZIP records each member's uncompressed size twice. The local header (PK\x03\x04) holds it at
    // offset 22 and the name at 30; the central directory (PK\x01\x02) holds it at 24 and the name
    // at 46. Both copies for score.xml are overwritten.
    for (const auto& [signature, sizeAt, nameAt] : {std::tuple<std::string, size_t, size_t>{"PK\x03\x04", 22, 30},
                                                    std::tuple<std::string, size_t, size_t>{"PK\x01\x02", 24, 46}})
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
            if (bytes.compare(at + nameAt, 9, "score.xml") == 0) bytes.replace(at + sizeAt, 4, std::string("\xE8\x03\0\0", 4));
    // The patched bytes are written back in binary mode so they reach the file unchanged.
    std::ofstream(understated, std::ios::binary | std::ios::trunc) << bytes;
    // The member at the cap is shown. The understated one is refused once inflation passes the
    // cap, whatever its headers say.
    const Outcome accepted = Run({"show", "--score", exact.string()});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    const Outcome stopped = Run({"show", "--score", understated.string()});
    EXPECT_EQ(stopped.status, 2);
    EXPECT_NE(stopped.err.find(": score.xml: inflates to more than 64 MB"), std::string::npos) << stopped.err;
}

TEST_F(QuorlaSim, ABadArchiveGetsOneMessageNamingTheMember) {
    const fs::path out = folder / "never.json";
    // Each case uses a real score, so only the archive's structure is at fault.
    const std::string score = Slurp(fs::path(REGIONFLAGS_SOURCE_DIR) / "tests/data/musicxml/00k-Basics-Backup.xml");
    const fs::path notZip = folder / "not-zip.mxl";
    std::ofstream(notZip) << "PK but not an archive";
    const fs::path noContainer = folder / "no-container.mxl";
    WriteZip(noContainer, {{"score.xml", score}});
    const fs::path noRootfile = folder / "no-rootfile.mxl";
    WriteZip(noRootfile, {{"META-INF/container.xml", Container("")}, {"score.xml", score}});
    const fs::path missingMember = folder / "missing-member.mxl";
    WriteZip(missingMember, {{"META-INF/container.xml", Container("<rootfile full-path=\"music/score.xml\"/>")}});
    const fs::path huge = folder / "huge.mxl";
    WriteZip(huge, {{"META-INF/container.xml", Container("<rootfile full-path=\"score.xml\"/>")},
                    {"score.xml", std::string((64u << 20) + 1, ' ')}});
    const fs::path truncated = folder / "truncated.mxl";
    {
        // Half of a real archive loses its end, where ZIP keeps its central directory, so it is
        // refused like a file that was never an archive.
        const std::string whole = Slurp(fs::path(REGIONFLAGS_SOURCE_DIR) / "tests/data/musicxml/verdi-la-donna-e-mobile.mxl");
        std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {notZip, ": not a ZIP archive"},
        {noContainer, ": META-INF/container.xml: missing"},
        {noRootfile, ": META-INF/container.xml: names no rootfile"},
        {missingMember, ": music/score.xml: named by META-INF/container.xml but not in the archive"},
        {huge, ": score.xml: inflates to more than 64 MB"},
        {truncated, ": not a ZIP archive"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file.string());
        const Outcome o = Run({"run", "0", "--score", file.string(), "--out", out.string()});
        EXPECT_EQ(o.status, 2);
        // The message must begin with the program's name and the archive's path, followed by the
        // member or the fault.
        EXPECT_EQ(o.err.rfind("quorla-sim: " + file.string() + message, 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// A compressed score is recognised by its content and runs as the same score uncompressed.
TEST_F(QuorlaSim, ACompressedScoreRunsLikeItsPlainText) {
    const std::string mxl = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/joplin-maple-leaf-rag.mxl";
    // The format cannot be taken from this name, so the archive must be recognised by its bytes.
    const fs::path renamed = folder / "joplin.score";
    fs::copy_file(mxl, renamed);
    const fs::path plain = folder / "joplin.xml";
    // The plain twin holds the text the archive decompresses to.
    std::ofstream(plain) << sim::ReadCompressedMusicXml(Slurp(mxl), mxl).text;
    auto report = [&](const fs::path& file) {
        const Outcome o = Run({"run", "Playback OFF", "--score", file.string(), "--region", "3:1@512-40:2", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        nlohmann::json json = nlohmann::json::parse(o.out);
        // "score" names the file, which differs between the two runs; the rest of the reports must
        // match.
        json.erase("score");
        return json;
    };
    // The archive's run must change something, so the equality below is not just two empty runs
    // agreeing.
    const nlohmann::json fromArchive = report(renamed);
    EXPECT_GT(fromArchive["bits"]["noteNoPlayback"]["set"].get<int>(), 0);
    EXPECT_EQ(fromArchive, report(plain));
}

TEST_F(QuorlaSim, DrawsWhatACommandChanged) {
    const std::string score = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/joplin-maple-leaf-rag.mxl";
    struct Case {
        const char* command;
        const char* region;
        size_t bounds;  // the region's bounds that cut a measure
    };
    // A region with positions at both ends cuts two measures and draws two bounds; one without
    // positions draws none.
    for (const Case& c : {Case{"Playback OFF", "2:1@1024-9:2@2048", 2}, Case{"Spacing OFF", "3:2-5:2", 0}}) {
        SCOPED_TRACE(c.command);
        const fs::path svg = folder / "changes.svg";
        const Outcome o = Run({"run", c.command, "--score", score, "--region", c.region, "--svg", svg.string(), "--json"});
        ASSERT_EQ(o.status, 0) << o.err;
        const nlohmann::json report = nlohmann::json::parse(o.out);
        Picture picture;
        LoadPicture(svg, picture);
        EXPECT_GT(report["notesChanged"].get<size_t>(), 0u);
        // The picture marks each change the report counts: notes one by one, and entries as flag
        // or rest changes.
        EXPECT_EQ(picture.Count("note changed"), report["notesChanged"].get<size_t>());
        EXPECT_EQ(picture.Count("entry-flag changed") + picture.Count("rest changed"), report["entriesChanged"].get<size_t>());
        EXPECT_EQ(picture.Count("bound"), c.bounds);
        EXPECT_GT(picture.Count("region"), 0u);
    }
}

TEST_F(QuorlaSim, DrawsAScoreAndALargeOneInBlocks) {
    const fs::path svg = folder / "score.svg";
    const Outcome shown = Run({"show", "--score", example, "--svg", svg.string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    Picture score;
    LoadPicture(svg, score);
    EXPECT_EQ(score.Count("note"), 11u);  // every note of the example, none marked changed
    EXPECT_EQ(score.Count("note changed"), 0u);

    const fs::path large = folder / "large.svg";
    // A generated score this large is drawn in blocks rather than notes. There are no note marks,
    // some blocks are changed inside the region, and others are left unmarked.
    const Outcome run = Run({"run", "Playback ON", "--generate", "400x20", "--region", "1:1-200:10", "--svg", large.string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture blocks;
    LoadPicture(large, blocks);
    EXPECT_EQ(blocks.Count("note"), 0u);
    EXPECT_GT(blocks.Count("block changed"), 0u);
    EXPECT_GT(blocks.Count("block"), blocks.Count("block changed"));  // blocks outside the region stay unmarked
}

// One broken plug-in per rule: the verdicts are as many as planned, the JSON report stays
// JSON whatever the plug-in printed or closed, the rule's own words (the first of `named`)
// are among the failures, and every check that did not pass names the plug-in's fault (any
// of `named`): no unrelated check fails. A warning passes unless --strict.
struct BrokenPlugIn {
    // The stem of the file broken_<plugin>.so.
    const char* plugin;
    // Texts that any failure or warning of this plug-in may contain; the first must appear in at
    // least one of them.
    std::vector<const char*> named;
    bool warning = false;  // a flag command's promise, not the interface
    // The --level of the validate run. fails_on_third_staff alone needs 4, the level that adds
    // fuzzing.
    int level = 3;
};

// gtest prints a failing parameter by its plug-in's name instead of its bytes.
void PrintTo(const BrokenPlugIn& b, std::ostream* out) { *out << b.plugin; }

// Entries marked true break only a promise the validator warns about; all others fail outright.
const BrokenPlugIn kBrokenPlugIns[] = {
    {"version_wrong", {"not the interface's 0x07000000"}},
    {"unterminated_text", {"is not terminated inside its 64-byte field"}},
    {"empty_menu_text", {"with an empty menu text"}},
    {"writes_past_item", {"a byte outside its 196-byte record changed"}},
    {"past_last_clears", {"changed the record", "changed bytes of the record"}},
    {"needs_init", {"before QuorlaExtensionInit"}},
    {"wrong_version_word", {"called with the version word 0x07000000"}},
    {"truncates_handle", {"mass-edit handle"}},
    {"zero_startref", {"startRef 0"}},
    {"copies_region", {"not the region it was given"}},
    {"swaps_progress", {"a cell outside the region", "where the walk comes to", "loaded in the cell of"}},
    {"writes_region", {"the region record, lent read-only, written"}},
    {"writes_header", {"the header of the frame"}},
    {"reads_before_entries", {"before its entries"}},
    {"writes_before_entries", {"before its entries", "written outside its entries"}},
    {"writes_past_entries", {"past its", "written outside its entries"}},
    {"never_closes", {"the mass edit never closed", "an empty region: the mass edit not opened and closed with 0"}},
    {"closes_with_1", {"not 0, though the user never cancelled", "an empty region: the mass edit not opened and closed with 0"}},
    {"closes_0_after_cancel", {"not as abandoned, after the user cancelled"}},
    {"closes_with_frame_lent", {"the mass edit closed while the frame was still lent"}},
    {"releases_twice", {"frame released twice"}},
    {"ignores_cancel", {"after the user cancelled"}},
    {"returns_1_after_cancel", {"answered 1 after the user cancelled"}},
    {"loads_hidden", {"frame of a hidden layer loaded", "without asking in this cell whether its layer is shown"}},
    {"crashes", {"crashed (Segmentation fault) at address 0x12345678, while command 0"}},
    {"crashes_on_null_frame", {"next to null: a record the editor did not deliver used"}},
    {"loops_at_32767", {"hung"}},
    {"fails_on_third_staff", {"staff 3, layer 0: frame released twice", "staff 3"}, false, 4},
    {"calls_from_thread", {"from another thread"}},
    {"leftover_thread", {"thread"}},
    {"closes_descriptors", {"descriptor"}},
    {"forks", {"forked"}},
    {"exits_on_refused", {"exit"}},
    {"crash_handler", {"the handler of SIGSEGV changed"}},
    {"two_frames_lent", {"while another frame was still lent"}, true},
    {"loads_twice", {"loaded more than once in one walk"}, true},
    {"stores_twice", {"stored more than once"}, true},
    {"caches_layers", {"without asking in this cell whether its layer is shown"}, true},
    {"progress_order", {"where the walk comes to", "after the region's last cell"}, true},
    {"changes_other_bits", {"changed beyond the flag bits"}, true},
    {"writes_beyond_notes", {"beyond the entry's"}, true},
    {"empty_region_no_edit", {"an empty region"}, true},
    {"keeps_state", {"a different score the second time", "keeps state between calls"}},
    {"menu_status_0", {"QuorlaExtensionGetMenuStatus answered 0, not 1"}, true},
};

class BrokenPlugIns : public QuorlaSim, public ::testing::WithParamInterface<BrokenPlugIn> {};

TEST_P(BrokenPlugIns, EachFailsByTheCheckOfItsRuleAloneWithEveryVerdictPlanned) {
    const BrokenPlugIn& b = GetParam();
    const std::string plugin = BROKEN_PLUGIN_FOLDER "/broken_" + std::string(b.plugin) + ".so";
    // A fixed seed and short --seconds and --timeout keep each run repeatable and brief. --strict
    // comes last so the lenient rerun can drop it.
    std::vector<std::string> args = {"validate", plugin, "--level", std::to_string(b.level), "--seconds", "3", "--timeout", "2",
                                     "--seed", "7", "--json", "--strict"};
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 1) << o.err;
    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(o.out)) << o.out;
    // Every planned check must report a verdict, including those of plug-ins that crash, hang or
    // print.
    EXPECT_EQ(report["checks"].size(), report["planned"].get<size_t>());
    EXPECT_GE(report["planned"].get<int>(), 6);
    int failures = 0;
    bool ruleNamed = false;
    // Warning lines are read too, because with --strict a warned check does not pass, and its
    // warnings must also name the plug-in's fault.
    for (const nlohmann::json& check : report["checks"]) {
        if (check["result"] == "pass") continue;
        ++failures;
        std::vector<std::string> lines = check["failures"].get<std::vector<std::string>>();
        for (const std::string& w : check["warnings"].get<std::vector<std::string>>()) lines.push_back(w);
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::any_of(b.named.begin(), b.named.end(), [&](const char* n) { return line.find(n) != std::string::npos; }))
                << check["name"] << ": " << line;
            ruleNamed = ruleNamed || line.find(b.named.front()) != std::string::npos;
        }
    }
    // A broken plug-in must fail at least one check, and its rule's own words must appear.
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(ruleNamed) << b.named.front();
    // The report's failed count equals the checks that did not pass, warnings included under
    // --strict.
    EXPECT_EQ(report["failed"], failures);
    if (b.warning) {  // without --strict, a warning is counted and listed, and the status stays 0
        // Drops --strict, the last argument.
        args.pop_back();
        const Outcome lenient = Run(args);
        EXPECT_EQ(lenient.status, 0) << lenient.out;
        // Without --strict the status is 0 and every non-passing check is counted as warned.
        EXPECT_EQ(nlohmann::json::parse(lenient.out)["warned"], failures);
    }
}

// Each instance is named by its plug-in's stem.
INSTANTIATE_TEST_SUITE_P(Validate, BrokenPlugIns, ::testing::ValuesIn(kBrokenPlugIns),
                         [](const ::testing::TestParamInfo<BrokenPlugIn>& info) { return std::string(info.param.plugin); });

// A thread the plug-in leaves running is found every time, not when it happens to touch a
// frame in time.
TEST_F(QuorlaSim, ValidateFindsALeftoverThreadEveryTime) {
    // Only the every-layer-shown check at level 2 runs, 20 times over; each run must fail exactly
    // that one check.
    for (int k = 0; k < 20; ++k) {
        const Outcome o = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_leftover_thread.so", "--level", "2", "--only",
                               "every layer shown", "--json"});
        ASSERT_EQ(o.status, 1) << "run " << k;
        EXPECT_EQ(nlohmann::json::parse(o.out)["failed"], 1) << "run " << k;
    }
}

// What a plug-in prints stays in its check's log; its texts, whatever their bytes, leave
// the text report, the JSON and the JUnit file well formed.
TEST_F(QuorlaSim, ValidateKeepsThePlugInsOutputAndBytesOutOfItsReports) {
    const fs::path junit = folder / "checks.xml";
    // A plug-in that only prints still passes, and its output does not spoil the JSON on standard
    // output.
    const Outcome printed = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_prints.so", "--json", "--junit", junit.string()});
    EXPECT_EQ(printed.status, 0) << printed.out;
    const nlohmann::json report = nlohmann::json::parse(printed.out);
    EXPECT_EQ(report["failed"], 0);
    const Outcome odd = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_odd_bytes_in_menu.so", "--json", "--junit", junit.string()});
    EXPECT_EQ(odd.status, 0) << odd.out;
    const nlohmann::json oddReport = nlohmann::json::parse(odd.out);
    // A byte that is not UTF-8 appears as the four characters \xF6. The JSON dump escapes that
    // backslash, hence the doubled one searched for.
    EXPECT_NE(oddReport.dump().find("Sch\\\\xF6n"), std::string::npos) << oddReport.dump();
    pugi::xml_document document;
    // The JUnit file must still parse as XML, though the menu text holds a quote, < and &.
    EXPECT_TRUE(document.load_file(junit.c_str())) << Slurp(junit);
    const fs::path svg = folder / "odd.svg";
    // The picture must also parse as XML with that menu text in it.
    EXPECT_EQ(Run({"run", "0", "--plugin", BROKEN_PLUGIN_FOLDER "/broken_odd_bytes_in_menu.so", "--svg", svg.string()}).status, 0);
    pugi::xml_document picture;
    EXPECT_TRUE(picture.load_file(svg.c_str())) << Slurp(svg).substr(0, 400);
    const Outcome text = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_odd_bytes_in_menu.so"});
    // The text report carries no raw escape or control byte; both appear spelt out inside the
    // command's name.
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find('\x01'), std::string::npos);
    EXPECT_NE(text.out.find("command 0 (Sch\\xF6n \"<&\\x01\\x1B[31m)"), std::string::npos) << text.out;
}

TEST_F(QuorlaSim, ValidatePassesPlugInsThatKeepTheInterfaceAtEveryLevel) {
    for (const char* plugin : {REGIONFLAGS_SO, BROKEN_PLUGIN_FOLDER "/broken_keeps_the_interface.so"}) {
        SCOPED_TRACE(plugin);
        const fs::path junit = folder / "checks.xml";
        const Outcome o = Run({"validate", plugin, "--level", "4", "--seconds", "2", "--seed", "11", "--strict", "--junit",
                               junit.string()});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        // The run prints its seed and the option that repeats it.
        EXPECT_NE(o.out.find("seed 11 (--seed 11 repeats this run)\n"), std::string::npos) << o.out;
        // The count of planned checks follows "level 4: ", nine characters long.
        const size_t planned = o.out.find("level 4: ");
        ASSERT_NE(planned, std::string::npos) << o.out;
        const int checks = std::stoi(o.out.substr(planned + 9));
        EXPECT_NE(o.out.find(" passed, 0 warned, 0 failed (" + std::to_string(checks) + " of " + std::to_string(checks) +
                             " planned checks)\n"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("PASS level 4: fuzzing"), std::string::npos) << o.out;
        pugi::xml_document document;
        ASSERT_TRUE(document.load_file(junit.c_str()));
        // There is one testsuite per level and one testcase per planned check, and no failure
        // element.
        EXPECT_EQ(document.select_nodes("//testsuite").size(), 4u);
        EXPECT_TRUE(document.select_nodes("//failure").empty());
        EXPECT_EQ(document.select_nodes("//testcase").size(), static_cast<size_t>(checks));
    }
}

// The registry is what --list prints and what --only and --skip choose from; a failing
// check's service calls go to --trace; a level-4 failure names its run, which --run replays
// alone; several plug-ins each get their verdict, and the worst decides the status.
TEST_F(QuorlaSim, ValidateChoosesTracesReplaysAndTakesSeveralPlugIns) {
    // --list prints the registry, one row per check, where a row may hold placeholders for a
    // command and a service.
    const Outcome list = Run({"validate", "--list"});
    EXPECT_EQ(list.status, 0);
    for (const char* row : {"level 1  enumeration", "level 2  no state between calls", "level 3  {command}, an editor without {service}",
                            "level 4  fuzzing"})
        EXPECT_NE(list.out.find(row), std::string::npos) << row;

    const std::string broken = BROKEN_PLUGIN_FOLDER "/broken_releases_twice.so";
    // --only takes a pattern with *, and here it picks exactly one check.
    const Outcome only = Run({"validate", broken, "--level", "3", "--only", "every layer*", "--json"});
    const nlohmann::json chosen = nlohmann::json::parse(only.out);
    ASSERT_EQ(chosen["checks"].size(), 1u);
    EXPECT_EQ(chosen["checks"][0]["name"], "command 0 (Mark notes), every layer shown");
    // --skip may repeat, and no chosen check may match either pattern.
    const Outcome skip = Run({"validate", broken, "--level", "3", "--skip", "without", "--skip", "enumeration", "--json"});
    const nlohmann::json skipped = nlohmann::json::parse(skip.out);
    for (const nlohmann::json& check : skipped["checks"]) {
        EXPECT_EQ(check["name"].get<std::string>().find("without"), std::string::npos);
        EXPECT_NE(check["name"], "enumeration");
    }

    const fs::path trace = folder / "trace.txt";
    // A failing check's service calls go to the trace under a header naming the plug-in, verdict,
    // level and check. The two FreeTGF calls in a row on frame1 are the double release.
    EXPECT_EQ(Run({"validate", broken, "--only", "every layer shown", "--trace", trace.string()}).status, 1);
    const std::string calls = Slurp(trace);
    EXPECT_NE(calls.find("== " + broken + ": FAIL level 2: command 0 (Mark notes), every layer shown\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("QL_FreeTGF(frame1, 0x08000000)\nQL_FreeTGF("), std::string::npos) << calls;

    const std::string third = BROKEN_PLUGIN_FOLDER "/broken_fails_on_third_staff.so";
    const Outcome fuzz = Run({"validate", third, "--level", "4", "--only", "fuzzing", "--seconds", "5", "--seed", "7", "--json"});
    const std::string detail = nlohmann::json::parse(fuzz.out)["checks"][0]["detail"];
    ASSERT_EQ(detail.rfind("run ", 0), 0u) << detail;
    // The detail starts with "run N ", and N is cut from offset 4 to the next space, so "run 12
    // ..." gives "12".
    const std::string run = detail.substr(4, detail.find(' ', 4) - 4);
    // Seed 7's first editors have no third staff: drawing one editor for every run would
    // fail at run 0 or never.
    EXPECT_NE(run, "0");
    // --run replays that one run alone and must give the same detail.
    const Outcome replay = Run({"validate", third, "--level", "4", "--only", "fuzzing", "--seed", "7", "--run", run, "--json"});
    EXPECT_EQ(replay.status, 1);
    EXPECT_EQ(nlohmann::json::parse(replay.out)["checks"][0]["detail"], detail);
    // Run N−1 alone passes, so the failure belongs to run N and not to the runs before it.
    if (run != "0") {  // the runs before the first failing one passed, and pass alone
        const std::string before = std::to_string(std::stoi(run) - 1);
        const Outcome passing = Run({"validate", third, "--level", "4", "--only", "fuzzing", "--seed", "7", "--run", before, "--json"});
        EXPECT_EQ(nlohmann::json::parse(passing.out)["failed"], 0) << passing.out;
    }

    // Two plug-ins get a verdict each, in order, and the one that fails makes the status 1.
    const Outcome several = Run({"validate", REGIONFLAGS_SO, broken, "--level", "1", "--json"});
    EXPECT_EQ(several.status, 1);
    const nlohmann::json both = nlohmann::json::parse(several.out)["plugins"];
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["failed"], 0);
    EXPECT_GT(both[1]["failed"], 0);
}

TEST_F(QuorlaSim, ValidateRefusesWhatIsNoPlugInWithStatusTwo) {
    // A library without entry points, a score file and an unknown level are each refused with
    // status 2 and one line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"validate", LIBRARY_WITHOUT_ENTRY_POINTS}, {"validate", example},
          {"validate", REGIONFLAGS_SO, "--level", "5"}}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << args.back();
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

// Names as the user gave them: a plug-in file in the current folder is that file, a file
// name that is not UTF-8 leaves the JSON report JSON; every 32-bit position; --version;
// show --json.
TEST_F(QuorlaSim, TakesNamesAndNumbersAsTheUserGaveThem) {
    // A bare file name must load the file in the current folder, so the folder is changed for the
    // run and restored after.
    fs::copy_file(REGIONFLAGS_SO, folder / "rf.so");
    const std::string here = fs::current_path().string();
    fs::current_path(folder);
    const Outcome local = Run({"run", "2", "--plugin", "rf.so"});
    fs::current_path(here);
    EXPECT_EQ(local.status, 0) << local.err;

    // The byte 0xF6 makes the name invalid UTF-8. The JSON carries it as U+FFFD, whose UTF-8 is EF
    // BF BD, while the text report spells it \xF6.
    const fs::path latin1 = folder / "Sch\xf6n.json";
    fs::copy_file(example, latin1);
    const Outcome named = Run({"run", "2", "--score", latin1.string(), "--json"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(nlohmann::json::parse(named.out)["score"].get<std::string>().find("Sch\xEF\xBF\xBDn.json"), std::string::npos);
    const Outcome text = Run({"run", "2", "--score", latin1.string()});
    EXPECT_NE(text.out.find("Sch\\xF6n.json"), std::string::npos) << text.out;

    // Positions at both ends of the signed 32-bit range are accepted, and the region covers the
    // example's 3 measures × 2 staves = 6 cells.
    const Outcome wide = Run({"run", "2", "--score", example, "--region", "1:1@-2147483648-3:2@2147483647", "--json"});
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(nlohmann::json::parse(wide.out)["cellsVisited"], 6);

    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quorla-sim ", 0), 0u) << version.out;

    // show --json counts the notes and gives the same per-staff grid rows as the text view.
    const Outcome show = Run({"show", "--score", example, "--json"});
    EXPECT_EQ(show.status, 0);
    const nlohmann::json grid = nlohmann::json::parse(show.out);
    EXPECT_EQ(grid["notes"], 11);
    EXPECT_EQ(grid["grid"], nlohmann::json::array({"PS ", "o o"}));
}

// Files as the user names them: a regular file replaced with its mode kept, a new file with
// the umask's mode, a link's target replaced and the link kept, a FIFO and a device written
// through and never replaced, "-" for standard input and output; a score over the input
// limit refused before it is read, the old output left as it was.
TEST_F(QuorlaSim, WritesAndReadsFilesAsTheUserNamedThem) {
    // With umask 022 a new file gets 0666 & ~022 = 0644, which the SVG check below expects.
    umask(022);
    const fs::path kept = folder / "kept.json";
    std::ofstream(kept) << "old";
    // An existing file keeps its 0640 after it is replaced.
    chmod(kept.c_str(), 0640);
    ASSERT_EQ(Run({"run", "2", "--score", example, "--out", kept.string()}).status, 0);
    struct stat info {};
    ASSERT_EQ(stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The replaced file now holds the edited score instead of its old text.
    EXPECT_NE(Slurp(kept).find("\"staves\": 2"), std::string::npos);

    const fs::path fresh = folder / "fresh.svg";
    ASSERT_EQ(Run({"run", "2", "--score", example, "--svg", fresh.string()}).status, 0);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    const fs::path target = folder / "target.json", link = folder / "link.json";
    std::ofstream(target) << "old";
    // The link is relative; writing through it replaces target.json and leaves link.json a link.
    fs::create_symlink("target.json", link);
    ASSERT_EQ(Run({"run", "2", "--score", example, "--out", link.string()}).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(Slurp(target).find("\"staves\": 2"), std::string::npos);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();

    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string throughFifo;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader runs on its own
    // thread while the program writes.
    std::thread reader([&] { throughFifo = Slurp(fifo); });
    const Outcome toFifo = Run({"run", "2", "--score", example, "--out", fifo.string()});
    reader.join();
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_NE(throughFifo.find("\"staves\": 2"), std::string::npos);

    if (geteuid() == 0) {  // a device made here, never the machine's own /dev entries
        const fs::path null = folder / "null";
        // Character devices 1:3, 1:7 and 1:5 are Linux's null, full and zero, and making them
        // needs root.
        ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        EXPECT_EQ(Run({"run", "2", "--score", example, "--out", null.string(), "--svg", null.string()}).status, 0);
        EXPECT_TRUE(fs::is_character_file(null));
        const fs::path full = folder / "full";
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        // The full device fails every write, so the run ends with status 2 and names the file and
        // the error.
        const Outcome noSpace = Run({"run", "2", "--score", example, "--out", full.string()});
        EXPECT_EQ(noSpace.status, 2);
        EXPECT_NE(noSpace.err.find("cannot write " + full.string() + ": No space left on device"), std::string::npos) << noSpace.err;
        const fs::path zero = folder / "zero";
        ASSERT_EQ(mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        // The zero device never ends, so reading stops once it passes the 1 MB limit.
        const Outcome endless = Run({"show", "--score", zero.string(), "--max-input", "1"});
        EXPECT_EQ(endless.status, 2);
        EXPECT_NE(endless.err.find("more than 1 MB (--max-input MB reads more)"), std::string::npos) << endless.err;
    }

    // With --svg -, the picture takes standard output and the JSON report moves to standard error.
    const Outcome svgOut = Run({"run", "2", "--score", example, "--svg", "-", "--json"});
    EXPECT_EQ(svgOut.status, 0);
    EXPECT_EQ(svgOut.out.rfind("<?xml", 0), 0u) << svgOut.out.substr(0, 80);
    EXPECT_EQ(nlohmann::json::parse(svgOut.err)["picture"], "-");

    // Run's second argument becomes standard input, here the example's text.
    const Outcome fromStdin = Run({"show", "--score", "-", "--json"}, Slurp(example));
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(nlohmann::json::parse(fromStdin.out)["notes"], 11);

    const fs::path large = folder / "large.json";
    // 2 << 20 bytes of spaces make the file 2 MB. It is refused on its size, and the old --out
    // stays.
    std::ofstream(large) << std::string(2 << 20, ' ') << Slurp(example);
    std::ofstream(kept) << "old";
    const Outcome refused = Run({"run", "2", "--score", large.string(), "--max-input", "1", "--out", kept.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("it is 2 MB, more than 1 MB"), std::string::npos) << refused.err;
    EXPECT_EQ(Slurp(kept), "old");
    // A 3 MB limit admits the same file, so the leading spaces alone do not spoil the score.
    EXPECT_EQ(Run({"run", "2", "--score", large.string(), "--max-input", "3"}).status, 0);
}

// SIGINT or SIGTERM while a large --out is written: the run stops with 128 and the signal,
// the temporary file is gone and the old file is as it was.
TEST_F(QuorlaSim, ASignalWhileWritingLeavesTheOldFile) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const fs::path out = folder / "edited.json";
        std::ofstream(out) << "old";
        // A score this large takes long enough to write that the signal lands mid-write.
        std::vector<std::string> args = {QUORLA_SIM, "run", "2", "--generate", "32767x6", "--out", out.string()};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, QUORLA_SIM, &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        // The program writes --out through a file whose name contains .tmp-. Its appearance shows
        // the write has begun, and its absence afterwards shows it was removed.
        auto temporary = [&] {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
            return false;
        };
        while (!temporary()) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the write has begun
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // The program handles the signal and exits with 128 plus its number, which is 130 for
        // SIGINT.
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_FALSE(temporary());
        EXPECT_EQ(Slurp(out), "old");
    }
}

// --out costs little beyond the run: the score is written as it is serialised.
TEST_F(QuorlaSim, WritingTheScoreCostsLittleMemoryBeyondTheRun) {
    auto peak = [&](const std::vector<std::string>& args) {
        EXPECT_EQ(Run(args).status, 0);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);  // the largest child so far: run the smaller first
        return usage.ru_maxrss;
    };
    // Both runs generate 20000x6 and differ only by --out.
    const long without = peak({"run", "2", "--generate", "20000x6"});
    const long with = peak({"run", "2", "--generate", "20000x6", "--out", (folder / "big.json").string()});
    // With --out, the peak must stay under one and a half times the peak without it.
    EXPECT_LT(with, without * 3 / 2) << with << " KB with --out, " << without << " KB without";
}

// Measures are counted, and where the score prints other numbers (a pickup numbered 0) the
// report, the JSON, the picture and the edited score say both; --region takes either.
TEST_F(QuorlaSim, NamesMeasuresByTheirPrintedNumbersToo) {
    const std::string pickup = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/01e-Chords-PickupMeasures.xml";
    const fs::path out = folder / "edited.json", svg = folder / "picture.svg";
    // An m prefix names a measure by its printed number, and printed 0 is counted measure 1.
    const Outcome text = Run({"run", "2", "--score", pickup, "--region", "m0:1-m1:1", "--out", out.string(), "--svg", svg.string()});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("measures printed 0 to 1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("over measures 1 (printed 0)-2 (printed 1), staves 1-1"), std::string::npos) << text.out;
    EXPECT_NE(Slurp(svg).find(">1 (printed 0)</text>"), std::string::npos);
    // The edited JSON keeps the printed numbers, so m1 now resolves to counted measure 2.
    const Outcome json = Run({"run", "2", "--score", out.string(), "--region", "m1:1-m1:1", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["region"]["startMeasure"], 2);
    EXPECT_EQ(report["region"]["startMeasurePrinted"], "1");
    EXPECT_EQ(report["measureNumbers"], nlohmann::json::array({"0", "1"}));
    // No measure is printed 7, so the region is refused with the printed range.
    const Outcome missing = Run({"run", "2", "--score", pickup, "--region", "m7:1-m1:1"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--region m7:1-m1:1: no measure is printed 7 (the score prints 0 to 1)"), std::string::npos) << missing.err;
}

TEST_F(QuorlaSim, ShowsAScoresFlags) {
    // The text view prints the counts, then one grid row per staff, numbered and framed by |.
    const Outcome o = Run({"show", "--score", example});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("2 staves, 3 measures, 9 entries, 11 notes"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    1 |PS |"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    2 |o o|"), std::string::npos) << o.out;
}

}  // namespace
