// quorla-sim's command line as a person uses it: the demo, list, show, bad input and names as given.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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
#include "tests/support/quorla_sim_fixture.h"
#include "sim/input/score_json.h"

namespace {

// With no arguments at all the program runs its demo. The test checks three lines of the report:
// the chosen item [2] Playback OFF, a run that reached the end with result 1, and 16 notes
// carrying the no-playback bit 0x00400000.
TEST_F(QuorlaSim, WithoutArgumentsRunsTheDemo) {
    const Outcome o = Run({});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("[2] Playback OFF"), std::string::npos);
    EXPECT_NE(o.out.find("ran to the end (result 1)"), std::string::npos);
    EXPECT_NE(o.out.find("note no-playback (0x00400000): 16 set"), std::string::npos) << o.out;
}

TEST_F(QuorlaSim, ListsTheMenu) {
    const Outcome o = Run({"list"});
    EXPECT_EQ(o.status, 0);
    // The match includes the padding between the item's text and its description, so the column
    // layout of the menu is part of what is tested.
    EXPECT_NE(o.out.find("[3] Playback ON   Mark the region's entries to playback."), std::string::npos) << o.out;
}

// The menu as a program reads it: texts, the menu status, and whether it greys the items.
TEST_F(QuorlaSim, ListsTheMenuAsJsonWithItsStatus) {
    // The test uses two plug-ins: the project's own, which reports menu status 1, and a broken one
    // reporting 0. Each item's "enabled" must equal status != 0, so a zero status greys every item
    // and a nonzero one greys none.
    for (const auto& [plugin, status] : {std::pair<std::string, int>{REGIONFLAGS_SO, 1}, {BROKEN_PLUGIN_FOLDER "/broken_menu_status_0.so", 0}}) {
        const Outcome o = Run({"list", "--json", "--plugin", plugin});
        ASSERT_EQ(o.status, 0) << o.err;
        const nlohmann::json menu = nlohmann::json::parse(o.out);
        EXPECT_EQ(menu["menuStatus"], status) << plugin;
        // The items list must not be empty, otherwise the loop below would check nothing and pass.
        ASSERT_FALSE(menu["items"].empty());
        for (const auto& item : menu["items"]) EXPECT_EQ(item["enabled"], status != 0) << plugin;
    }
    // Without --plugin the default plug-in is listed. Its item at index 2 is the same Playback OFF
    // that the demo shows as [2].
    const nlohmann::json ours = nlohmann::json::parse(Run({"list", "--json"}).out);
    EXPECT_EQ(ours["items"][2]["text"], "Playback OFF");
    EXPECT_EQ(ours["items"][2]["description"], "Mark the region's entries to not playback.");
}

// serve refuses as run does before it listens: a score missing or no score, a plug-in whose
// menu cannot be read; status 2, nothing printed on standard output (no address).
TEST_F(QuorlaSim, ServeRefusesWhatRunRefusesBeforeItListens) {
    // This path is never created, so reading it fails with the system's "No such file or
    // directory" text.
    const std::string missing = (folder / "missing.musicxml").string();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"serve", missing}, "cannot read " + missing + ": No such file or directory"},
        {{"serve", REGIONFLAGS_SOURCE_DIR "/README.md"}, "not a score quorla-sim reads"},
        {{"serve", trio, "--plugin", missing}, "the plug-in's menu could not be read: "},
    };
    for (const auto& c : cases) {
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.status, 2) << o.err;
        // Standard output is compared with "" exactly, so even a partial line written before the
        // refusal fails the test.
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// Started by its bare name in a folder someone else prepared: the plug-in and the 32-bit
// build planted there, where they would be beside a program found in the current folder,
// are never the ones used.
TEST_F(QuorlaSim, FindsItsPlugInAndItsThirtyTwoBitBuildBesideItselfNeverInTheCurrentFolder) {
    // here is folder/a/b, so "../../linux-i386" seen from here is folder/linux-i386, which is
    // where the fake 32-bit build is put.
    const fs::path here = folder / "a" / "b";
    fs::create_directories(here);
    fs::create_directories(folder / "linux-i386" / "bin");
    // This regionflags.so holds text, not a library. A list that succeeds and shows Playback ON
    // therefore shows that this file was not the plug-in loaded.
    std::ofstream(here / "regionflags.so") << "planted";
    const fs::path marker = folder / "planted-ran";
    const fs::path planted = folder / "linux-i386" / "bin" / "quorla-sim";
    // The fake build only creates the marker file, so a marker found afterwards would prove it was
    // executed.
    std::ofstream(planted) << "#!/bin/sh\ntouch " << Quoted(marker.string()) << "\n";
    // owner_all makes the script executable, so only the program's choice of path can keep it from
    // running.
    fs::permissions(planted, fs::perms::owner_all);
    const Outcome list = RunByNameIn(here, {"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("[3] Playback ON"), std::string::npos) << list.out;
    // A .dll plug-in sends the run towards the 32-bit build. The run has to fail, yet the marker
    // must not appear and the error must not mention the relative or the fake path.
    std::ofstream(here / "x.dll") << "MZ";
    const Outcome dll = RunByNameIn(here, {"run", "2", "--sample", "--plugin", "x.dll"});
    EXPECT_NE(dll.status, 0);
    EXPECT_FALSE(fs::exists(marker)) << dll.err;
    EXPECT_EQ(dll.err.find("../../linux-i386"), std::string::npos) << dll.err;
    EXPECT_EQ(dll.err.find(planted.string()), std::string::npos) << dll.err;
    // A quorla-sim with no 32-bit build beside it names the script that builds that alone.
    const fs::path alone = folder / "alone" / "dev" / "bin";
    fs::create_directories(alone);
    fs::copy_file(QUORLA_SIM, alone / "quorla-sim");
    // env -u clears QUORLA_SIM_I386, so the copy looks only beside itself and not wherever the
    // variable might point.
    const Outcome missing = RunCommandLine({"run", "2", "--sample", "--plugin", (here / "x.dll").string()}, "",
                                           "env -u QUORLA_SIM_I386 " + Quoted((alone / "quorla-sim").string()));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("which is not at " + (folder / "alone" / "linux-i386" / "bin" / "quorla-sim").string() +
                               " (scripts/build-dll-runner builds it and nothing else"),
              std::string::npos)
        << missing.err;
    // A 32-bit build named by the user that is not one is said so, with status 2.
    for (const std::string& named : {(folder / "missing").string(), folder.string(), std::string("/bin/sh")}) {
        const Outcome o = Run({"run", "2", "--sample", "--plugin", (here / "x.dll").string()}, "", "QUORLA_SIM_I386=" + Quoted(named));
        EXPECT_EQ(o.status, 2) << named;
        EXPECT_NE(o.err.find("QUORLA_SIM_I386 names " + named + ", which is not the 32-bit build of quorla-sim"), std::string::npos) << o.err;
    }
}

TEST_F(QuorlaSim, BadInputGetsOneClearMessageStatusTwoAndNothingWritten) {
    const fs::path out = folder / "never.json";
    const fs::path badJson = folder / "bad.json";
    std::ofstream(badJson) << "{\"staves\": 2,\n  \"measures\": [}\n";
    const fs::path badXml = folder / "bad.musicxml";
    std::ofstream(badXml) << "<score-partwise>\n<part id=\"P1\">\n<measure>\n</part>\n";
    const fs::path timewise = folder / "timewise.xml";
    std::ofstream(timewise) << "<score-timewise/>\n";
    const fs::path notPlugin = folder / "not-a-plugin.so";
    std::ofstream(notPlugin) << "not a library";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The number cases probe the ranges at their edges. --cancel-after accepts 0 to 2147483647, so
    // -1 and 2147483648 fall just outside it. --seed accepts 0 to 18446744073709551615, so
    // 18446744073709551616 is one past its top. --seconds must be 1 to 86400, so 0 is refused.
    const std::vector<Case> cases = {
        {{"run", "0", "--score", (folder / "missing.json").string()}, "cannot read " + (folder / "missing.json").string()},
        {{"run", example, "Playback OFF"}, "\"Playback OFF\" is no file, and the command \"" + example + "\" is one: the command comes first"},
        {{"run", "0", "--score", example, "--region", "1 to 2"}, "--region 1 to 2: did you mean 1-2? Expected one of"},
        {{"run", "0", "--score", badJson.string()}, badJson.string() + ":2:16: syntax error"},
        {{"run", "0", "--score", badXml.string()}, badXml.string() + ":4:"},
        {{"run", "0", "--score", timewise.string()}, "timewise.xml: the score has no parts with measures"},
        {{"run", "0", "--score", example, "--region", "1:1-4:1"}, "--region 1:1-4:1: measure 4 is outside the score (1 to 3)"},
        {{"run", "Spacing of", "--score", example}, "unknown command \"Spacing of\"; did you mean \"Spacing OFF\"? The plug-in offers \"Spacing OFF\" (0)"},
        {{"run", "0"}, "no score: name one with --score FILE (or as the word after the command), --generate MEASURESxSTAVES, or --sample"},
        {{"rnu", "0", "--sample"}, "unknown subcommand \"rnu\"; did you mean \"run\"? The subcommands: list, run, validate, show"},
        {{"run", "0", "--sample", "--scroe", "x"}, "unknown option --scroe; did you mean --score?"},
        {{"run", "0", example, "--score", example}, "the score is named twice: by --score and as the word after the command"},
        {{"run", "0", example, "--generate", "4x2"}, "the score is named twice: as the word after the command and by --generate"},
        {{"run", "0", "--sample", "--generate", "4x2"}, "the score is named twice: by --generate and by --sample"},
        {{"run", "7", example}, "unknown command \"7\". The plug-in offers"},
        {{"run", "0", "--score", example, "--plugin", notPlugin.string()}, notPlugin.string()},
        {{"run", "0", "--score", example, "--plugin", LIBRARY_WITHOUT_ENTRY_POINTS}, "has no entry point QuorlaExtensionVersion"},
        {{"run", "0", "--generate", "9x99999"}, "--generate 9x99999"},
        {{"run", "0", "--hide-layers", "4"}, "--hide-layers"},
        {{"run", "0", "--score", example, "--region", "2:1-1:1"}, "--region 2:1-1:1: reversed: the first cell (measure 2, staff 1) comes after the last (measure 1, staff 1) (see quorla-sim run --help)"},
        {{"run", "0", "--score", example, "--region", "1:2-1:1"}, "reversed"},
        {{"run", "0", "--score", example, "--region", "2:1@512-2:2@256"}, "reversed: it starts at position 512 and ends before position 256"},
        {{"run", "0", "--cancel-after", "-1"}, "--cancel-after: expected a whole number from 0 to 2147483647 (see quorla-sim run --help)"},
        {{"run", "0", "--cancel-after", "2147483648"}, "--cancel-after: 2147483648 is too large: expected a whole number from 0 to 2147483647"},
        {{"validate", REGIONFLAGS_SO, "--seconds", "0"}, "--seconds: Value 0 not in range 1 to 86400 (see quorla-sim validate --help)"},
        {{"validate", REGIONFLAGS_SO, "--seed", "-1"}, "--seed: expected a whole number from 0 to 18446744073709551615"},
        {{"validate", REGIONFLAGS_SO, "--seed", "18446744073709551616"}, "--seed: 18446744073709551616 is too large"},
        {{"show", "--score", (folder / "missing.json").string()}, "(see quorla-sim show --help)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        // Every case also asks for --out. That is what lets the test confirm that a refused run
        // writes no file even when output was requested.
        args.insert(args.end(), {"--out", out.string()});
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Exactly one newline on standard error means the refusal is a single line, with no trace
        // or second message.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Names as the user gave them: a plug-in file in the current folder is that file, a file
// name that is not UTF-8 leaves the JSON report JSON; every 32-bit position; --version;
// show --json.
TEST_F(QuorlaSim, TakesNamesAndNumbersAsTheUserGaveThem) {
    fs::copy_file(REGIONFLAGS_SO, folder / "rf.so");
    const std::string here = fs::current_path().string();
    // The working folder is switched so that the bare name rf.so can only mean folder/rf.so. It is
    // restored right away so the rest of the test resolves paths from the original folder.
    fs::current_path(folder);
    const Outcome local = Run({"run", "2", "--sample", "--plugin", "rf.so"});
    fs::current_path(here);
    EXPECT_EQ(local.status, 0) << local.err;

    // The byte \xf6 on its own is not valid UTF-8, so this file name cannot be copied into JSON
    // unchanged.
    const fs::path latin1 = folder / "Sch\xf6n.json";
    fs::copy_file(example, latin1);
    const Outcome named = Run({"run", "2", "--score", latin1.string(), "--json"});
    EXPECT_EQ(named.status, 0) << named.err;
    // In the JSON report the invalid byte becomes U+FFFD, encoded as EF BF BD, which keeps the
    // report valid JSON.
    EXPECT_NE(nlohmann::json::parse(named.out)["score"].get<std::string>().find("Sch\xEF\xBF\xBDn.json"), std::string::npos);
    const Outcome text = Run({"run", "2", "--score", latin1.string()});
    // In the text report the same byte is shown escaped as \xF6 instead.
    EXPECT_NE(text.out.find("Sch\\xF6n.json"), std::string::npos) << text.out;

    // The menu's text in any case, and the score as the word after the command.
    const Outcome lower = Run({"run", "playback off", example, "--json"});
    EXPECT_EQ(lower.status, 0) << lower.err;
    EXPECT_EQ(nlohmann::json::parse(lower.out)["index"], 2);
    EXPECT_NE(nlohmann::json::parse(lower.out)["score"].get<std::string>().find("two-staves.json"), std::string::npos);

    // The first '-' is the sign of -2147483648 and the second separates the two ends. This spans
    // every position from INT32_MIN to INT32_MAX over the example's 2 staves by 3 measures, so all
    // 6 cells are visited.
    const Outcome wide = Run({"run", "2", "--score", example, "--region", "1:1@-2147483648-3:2@2147483647", "--json"});
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(nlohmann::json::parse(wide.out)["cellsVisited"], 6);

    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with start 0 only matches at the beginning, so this is a check that the output starts
    // with the prefix.
    EXPECT_EQ(version.out.rfind("quorla-sim ", 0), 0u) << version.out;

    const Outcome show = Run({"show", "--score", example, "--json"});
    EXPECT_EQ(show.status, 0);
    const nlohmann::json grid = nlohmann::json::parse(show.out);
    EXPECT_EQ(grid["notes"], 11);
    // There is one string per staff and one character per measure: two staves, three measures.
    EXPECT_EQ(grid["grid"], nlohmann::json::array({"PS ", "o o"}));
}

TEST_F(QuorlaSim, ShowsAScoresFlags) {
    const Outcome o = Run({"show", "--score", example});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("2 staves, 3 measures, 9 entries, 11 notes"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    1 |PS |"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    2 |o o|"), std::string::npos) << o.out;
}

// A JSON score's memory is the score's: a member nobody reads, however large, is skipped as
// it is read (held whole, 4 million numbers took some 200 MB).
TEST_F(QuorlaSim, AnUnusedMemberOfAJsonScoreCostsNoMemory) {
    const fs::path plain = folder / "plain.json", padded = folder / "padded.json";
    std::ofstream(plain) << "{\"staves\": 1, \"measures\": 1}";
    {
        std::ofstream out(padded);
        out << "{\"unused\": [0";
        // 4,000,000 copies of ",1" add 8 MB of numbers that the score never uses.
        for (int k = 0; k < 4000000; ++k) out << ",1";
        out << "], \"staves\": 1, \"measures\": 1}";
    }
    auto peak = [&](const fs::path& score) {
        EXPECT_EQ(Run({"show", "--score", score.string()}).status, 0);
        rusage usage{};
        // ru_maxrss for RUSAGE_CHILDREN is the largest peak among waited-for children, counted in
        // kilobytes on Linux. Measuring the padded score second means its figure shows only if it
        // exceeds the plain one.
        getrusage(RUSAGE_CHILDREN, &usage);  // the largest child so far: run the smaller first
        return usage.ru_maxrss;
    };
    const long without = peak(plain);
    const long with = peak(padded);
    // The allowance is 60 * 1024 KB, that is 60 MB above the plain score's peak.
    EXPECT_LT(with, without + 60 * 1024) << with << " KB with 8 MB of unused numbers, " << without << " KB without";
}

// Ctrl-C ends any wait: for a FIFO nobody writes, a pipe that stalls, a FIFO nobody reads.
// A plug-in named by a FIFO is refused before it is opened, since the opening would wait too.
TEST_F(QuorlaSim, CtrlCEndsAnyWait) {
    const fs::path fifo = folder / "fifo", err = folder / "err";
    // No process ever opens the other end of the FIFO. Opening it for reading or for writing
    // therefore blocks.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // quorla-sim with a pipe that never delivers as its standard input, sent SIGINT once it
    // has slept for a while; its exit status, or -1 where it went on waiting.
    auto interrupted = [&](std::vector<std::string> args) {
        std::vector<char*> argv;
        // args is taken by value, so data() gives writable buffers that outlive the spawn.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int ends[2];
        if (pipe(ends) != 0) return -2;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, ends[0], STDIN_FILENO);
        // Only the parent keeps the pipe's write end, and it writes nothing. Reading standard
        // input in the child blocks until the parent closes that end after the child has ended.
        posix_spawn_file_actions_addclose(&files, ends[1]);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // Standard error goes to a file so the message can be checked after the child exits.
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, QUORLA_SIM, &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        close(ends[0]);
        if (spawned != 0) return -2;
        // In /proc/<pid>/stat the state letter follows the last ')'. The command name inside the
        // parentheses may itself contain ')', which is why rfind is used.
        const fs::path stat = "/proc/" + std::to_string(child) + "/stat";
        // The loop waits until 20 samples in a row, about 200 ms, show state S (sleeping), so the
        // signal arrives during the wait. Any other state resets the count. It gives up after 2000
        // samples, about 20 s.
        for (int asleep = 0, k = 0; asleep < 20 && k < 2000; ++k) {
            const std::string text = Slurp(stat);
            const size_t end = text.rfind(')');
            asleep = end != std::string::npos && text.compare(end, 3, ") S") == 0 ? asleep + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(child, SIGINT);
        int status = 0;
        // The child then has 20 seconds to exit. After that it is killed and reaped so no process
        // is left behind.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pid_t ended = 0;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(ends[1]);
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        // A child ended by a signal rather than by exit also counts as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // The three cases are: the FIFO as the score, which blocks on open with no writer; "-", which
    // reads the stalled pipe; and the FIFO as --out, which blocks on open with no reader.
    const Case cases[] = {
        {{QUORLA_SIM, "run", "2", "--score", fifo.string()}, "stopped by SIGINT while reading " + fifo.string()},
        {{QUORLA_SIM, "run", "2", "--score", "-"}, "stopped by SIGINT while reading -"},
        {{QUORLA_SIM, "run", "2", "--score", example, "--out", fifo.string()}, "stopped by SIGINT while writing " + fifo.string()},
    };
    for (const Case& c : cases) {
        // 130 is 128 plus SIGINT's number 2, the usual exit status of a program stopped by Ctrl-C.
        EXPECT_EQ(interrupted(c.args), 130) << c.args.back();
        EXPECT_NE(Slurp(err).find(c.said), std::string::npos) << Slurp(err);
    }
    // Here a FIFO is named as the plug-in. It is refused with status 2 and a message saying it is
    // a FIFO, not a file.
    const Outcome plugin = Run({"list", "--plugin", fifo.string()});
    EXPECT_EQ(plugin.status, 2);
    EXPECT_NE(plugin.err.find(fifo.string() + ": it is a FIFO, not a file"), std::string::npos) << plugin.err;
}

}  // namespace
