// quorla-sim's outputs: the pictures, files as the user names them, signals while writing, memory.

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
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <zip.h>

#include "sim/input/musicxml_archive.h"
#include "sim/common/user_files.h"
#include "tests/support/quorla_sim_fixture.h"
#include "sim/input/score_json.h"

namespace {

TEST_F(QuorlaSim, DrawsWhatACommandChanged) {
    const std::string score = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/joplin-maple-leaf-rag.mxl";
    struct Case {
        const char* command;
        const char* region;
        size_t bounds;  // the region's bounds that cut a measure
    };
    for (const Case& c : {Case{"Playback OFF", "2:1@1024-9:2@2048", 2}, Case{"Spacing OFF", "3:2-5:2", 0}}) {
        SCOPED_TRACE(c.command);
        const fs::path svg = folder / "changes.svg";
        const Outcome o = Run({"run", c.command, "--score", score, "--region", c.region, "--svg", svg.string(), "--json"});
        ASSERT_EQ(o.status, 0) << o.err;
        const nlohmann::json report = nlohmann::json::parse(o.out);
        Picture picture;
        LoadPicture(svg, picture);
        EXPECT_GT(report["notesChanged"].get<size_t>(), 0u);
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
    const Outcome run = Run({"run", "Playback ON", "--generate", "400x20", "--region", "1:1-200:10", "--svg", large.string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture blocks;
    LoadPicture(large, blocks);
    EXPECT_EQ(blocks.Count("note"), 0u);
    EXPECT_GT(blocks.Count("block changed"), 0u);
    EXPECT_GT(blocks.Count("block"), blocks.Count("block changed"));  // blocks outside the region stay unmarked
}

// An output named as another format is refused before any work, each with what it writes;
// a name of its own format, in any case, or none at all, is taken.
TEST_F(QuorlaSim, AnOutputNamedAsAnotherFormatIsRefused) {
    const std::string trio = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/MozartTrio.musicxml";
    struct Case {
        const char* option;
        const char* name;
        const char* says;
    };
    for (const Case& c : {Case{"--notation", "region.png", "--notation writes .svg or .pdf, not .png"},
                          Case{"--svg", "flags.pdf", "--svg writes .svg, not .pdf"},
                          Case{"--out", "edited.svg", "--out writes .json, not .svg"},
                          Case{"--midi", "playback.wav", "--midi writes .mid or .midi, not .wav"},
                          Case{"--musicxml-out", "marked.json", "--musicxml-out writes .musicxml or .xml or .mxl, not .json"}}) {
        SCOPED_TRACE(c.option);
        const fs::path out = folder / c.name;
        const Outcome o = Run({"run", "Playback OFF", trio, c.option, out.string()});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(std::string(c.option) + " " + out.string() + ": " + c.says + "; name the file so"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(out));
    }
    const fs::path upper = folder / "EDITED.JSON", bare = folder / "picture";
    EXPECT_EQ(Run({"run", "Playback OFF", "--sample", "--out", upper.string(), "--svg", bare.string()}).status, 0);
    EXPECT_TRUE(fs::exists(upper) && fs::exists(bare));
}

// Files as the user names them: a regular file replaced with its mode kept, a new file with
// the umask's mode, a link's target replaced and the link kept, a FIFO and a device written
// through and never replaced, "-" for standard input and output; a score over the input
// limit refused before it is read, the old output left as it was.
TEST_F(QuorlaSim, WritesAndReadsFilesAsTheUserNamedThem) {
    umask(022);
    const fs::path kept = folder / "kept.json";
    std::ofstream(kept) << "old";
    chmod(kept.c_str(), 0640);
    ASSERT_EQ(Run({"run", "2", "--score", example, "--out", kept.string()}).status, 0);
    struct stat info {};
    ASSERT_EQ(stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_NE(Slurp(kept).find("\"staves\": 2"), std::string::npos);

    const fs::path fresh = folder / "fresh.svg";
    ASSERT_EQ(Run({"run", "2", "--score", example, "--svg", fresh.string()}).status, 0);
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    const fs::path target = folder / "target.json", link = folder / "link.json";
    std::ofstream(target) << "old";
    fs::create_symlink("target.json", link);
    ASSERT_EQ(Run({"run", "2", "--score", example, "--out", link.string()}).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(Slurp(target).find("\"staves\": 2"), std::string::npos);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(sim::kTemporaryFilePrefix), std::string::npos) << entry.path();

    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string throughFifo;
    std::thread reader([&] { throughFifo = Slurp(fifo); });
    const Outcome toFifo = Run({"run", "2", "--score", example, "--out", fifo.string()});
    reader.join();
    EXPECT_EQ(toFifo.status, 0) << toFifo.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_NE(throughFifo.find("\"staves\": 2"), std::string::npos);

    if (geteuid() == 0) {  // a device made here, never the machine's own /dev entries
        const fs::path null = folder / "null";
        ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        EXPECT_EQ(Run({"run", "2", "--score", example, "--out", null.string(), "--svg", null.string()}).status, 0);
        EXPECT_TRUE(fs::is_character_file(null));
        const fs::path full = folder / "full";
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        const Outcome noSpace = Run({"run", "2", "--score", example, "--out", full.string()});
        EXPECT_EQ(noSpace.status, 2);
        EXPECT_NE(noSpace.err.find("cannot write " + full.string() + ": No space left on device"), std::string::npos) << noSpace.err;
        const fs::path zero = folder / "zero";
        ASSERT_EQ(mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        const Outcome endless = Run({"show", "--score", zero.string(), "--max-input", "1"});
        EXPECT_EQ(endless.status, 2);
        EXPECT_NE(endless.err.find("more than 1 MB (--max-input MB reads more)"), std::string::npos) << endless.err;
    }

    const Outcome svgOut = Run({"run", "2", "--score", example, "--svg", "-", "--json"});
    EXPECT_EQ(svgOut.status, 0);
    EXPECT_EQ(svgOut.out.rfind("<?xml", 0), 0u) << svgOut.out.substr(0, 80);
    EXPECT_EQ(nlohmann::json::parse(svgOut.err)["picture"], "-");

    const Outcome fromStdin = Run({"show", "--score", "-", "--json"}, Slurp(example));
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(nlohmann::json::parse(fromStdin.out)["notes"], 11);

    const fs::path large = folder / "large.json";
    std::ofstream(large) << std::string(2 << 20, ' ') << Slurp(example);
    std::ofstream(kept) << "old";
    const Outcome refused = Run({"run", "2", "--score", large.string(), "--max-input", "1", "--out", kept.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("it is 2 MB, more than 1 MB"), std::string::npos) << refused.err;
    EXPECT_EQ(Slurp(kept), "old");
    EXPECT_EQ(Run({"run", "2", "--score", large.string(), "--max-input", "3"}).status, 0);
}

// A name for a descriptor is written through the descriptor, where the shell opened it; a
// file with other names keeps them; no two outputs share a destination; the report and what
// a plug-in prints never mix; a report that cannot be written is a failure.
TEST_F(QuorlaSim, ADescriptorIsWrittenThroughAndNoFileIsSplitOrLost) {
    const fs::path log = folder / "log", err = folder / "err";
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        std::ofstream(log) << "old line\n";
        const std::string command = Quoted(QUORLA_SIM) + " run 2 --score " + Quoted(example) + " --svg " + name + " >> " +
                                    Quoted(log.string()) + " 2>" + Quoted(err.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << name << Slurp(err);
        const std::string appended = Slurp(log);
        EXPECT_EQ(appended.rfind("old line\n<?xml", 0), 0u) << name << ": " << appended.substr(0, 80);
        EXPECT_NE(Slurp(err).find("a picture of the flags is in " + name), std::string::npos) << Slurp(err);  // the report beside it
    }

    // A descriptor the caller did not hand in names nothing: refused before any work, whatever
    // names it, and never the number of a file of quorla-sim's own.
    const fs::path toThree = folder / "to-three";
    fs::create_symlink("/dev/fd/3", toThree);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", "2", "--score", example, "--out", "/proc/self/fd/3"},
             {"run", "2", "--score", example, "--svg", "/dev/fd/3"},
             {"run", "2", "--score", example, "--out", toThree.string()},
             {"run", "2", "--score", example, "--out", (folder / "a.json").string(), "--svg", "/dev/fd/7"},
             {"validate", REGIONFLAGS_SO, "--level", "1", "--junit", "/dev/fd/3"}}) {
        // Descriptors 3 and 7 closed for the run: a test runner may hold them open.
        const Outcome o = RunCommandLine(args, "", "exec 3>&- 7>&-; " + Quoted(QUORLA_SIM));
        SCOPED_TRACE(args.back());
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("which was not open when quorla-sim started: there is nothing there to write to"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(fs::exists(folder / "a.json"));
    }
    const fs::path handed = folder / "handed.json";
    const std::string command = Quoted(QUORLA_SIM) + " run 2 --score " + Quoted(example) + " --out /dev/fd/3 3>" + Quoted(handed.string()) + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(Slurp(handed).find("\"staves\": 2"), std::string::npos);

    const fs::path first = folder / "first.json", second = folder / "second.json";
    std::ofstream(first) << "old";
    fs::create_hard_link(first, second);
    const Outcome linked = Run({"run", "2", "--score", example, "--out", first.string()});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_NE(linked.err.find("has 2 names (hard links): written in place"), std::string::npos) << linked.err;
    EXPECT_EQ(fs::hard_link_count(second), 2u);
    EXPECT_NE(Slurp(second).find("\"staves\": 2"), std::string::npos);

    const fs::path longest = folder / std::string(250, 'n');  // a name as long as a name may be, nearly
    EXPECT_EQ(Run({"run", "2", "--score", example, "--out", longest.string()}).status, 0);
    EXPECT_TRUE(fs::exists(longest));

    const fs::path link = folder / "link.json";
    fs::create_symlink(first, link);
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"-", "/dev/stdout"}, {"-", "-"}, {first.string(), link.string()}, {first.string(), second.string()}}) {
        const Outcome twice = Run({"run", "2", "--score", example, "--out", a, "--svg", b});
        EXPECT_EQ(twice.status, 2) << a << " " << b;
        EXPECT_NE(twice.err.find("are one destination; each output needs its own"), std::string::npos) << twice.err;
    }

    const Outcome printed = Run({"run", "0", "--sample", "--plugin", BROKEN_PLUGIN_FOLDER "/broken_prints.so", "--json"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_TRUE(nlohmann::json::accept(printed.out)) << printed.out.substr(0, 80);
    EXPECT_NE(printed.err.find("{\"not\": \"the report\"}"), std::string::npos) << printed.err;

    for (const std::string redirect : {">&-", ">/dev/full"}) {
        for (const std::string& words : {"run 2 --json --score " + Quoted(example), std::string("list")}) {
            const std::string command = Quoted(QUORLA_SIM) + " " + words + " " + redirect + " 2>" + Quoted(err.string());
            const int status = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << words << " " << redirect;
            EXPECT_NE(Slurp(err).find("cannot write the report to standard output"), std::string::npos) << Slurp(err);
        }
    }
}

// SIGINT, SIGTERM or SIGHUP while a large --out is written: the run stops with 128 and the signal,
// the temporary file is gone and the old file is as it was.
// A write that cannot go on (the reader of a pipe gone, the file-size limit reached) is a
// failure of its output with a message and status 2, never an end by SIGPIPE or SIGXFSZ:
// every old file as it was and nothing left beside it.
TEST_F(QuorlaSim, AWriteThatCannotGoOnFailsAndKeepsEveryOldFile) {
    const fs::path old = folder / "a.json", err = folder / "err";
    struct Case {
        std::string shell;  // {Q}: quorla-sim, {A}: a.json
        std::string message;
    };
    const Case cases[] = {
        {"{Q} run 2 --generate 400x60 --out {A} --svg - 2>ERR | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}", "cannot write -: Broken pipe; none of the outputs was written: --out "},
        {"ulimit -f 8; {Q} run 2 --generate 400x60 --out {A} 2>ERR", "cannot write " + old.string() + ": File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        std::ofstream(old) << "old";
        std::string command = c.shell;
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{Q}", Quoted(QUORLA_SIM)}, {"{A}", Quoted(old.string())},
                                          {"ERR", Quoted(err.string())}})
            for (size_t at; (at = command.find(mark)) != std::string::npos;) command.replace(at, mark.size(), value);
        const int status = std::system(("bash -c " + Quoted(command)).c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << ": " << Slurp(err);
        EXPECT_NE(Slurp(err).find(c.message), std::string::npos) << Slurp(err);
        EXPECT_EQ(Slurp(old), "old");
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_TRUE(entry.path() == old || entry.path() == err) << entry.path() << " left behind";
    }
}

// A link in a sticky folder everyone may write in (/tmp) is followed as the kernel's
// protected links have it: the user's own, or the folder owner's; another user's link is
// refused, so that nobody aims a root's output at a file of root's.
TEST_F(QuorlaSim, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user takes root";
    const fs::path sticky = folder / "sticky", victim = folder / "victim.json";
    fs::create_directories(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(victim) << "root's own";
    for (const auto& [owner, followed] : {std::pair<uid_t, bool>{65534, false}, {0, true}}) {
        SCOPED_TRACE(owner);
        const fs::path link = sticky / ("link" + std::to_string(owner) + ".json");
        fs::create_symlink(victim, link);
        ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
        const Outcome o = Run({"run", "2", "--score", example, "--out", link.string(), "--svg", (folder / "p.svg").string()});
        if (followed) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_NE(Slurp(victim).find("\"staves\": 2"), std::string::npos);
        } else {
            EXPECT_EQ(o.status, 2);
            EXPECT_NE(o.err.find("is a symbolic link of another user's (uid 65534) in " + sticky.string() + ", a sticky folder everyone may "
                                 "write in; it is not followed there"),
                      std::string::npos)
                << o.err;
            EXPECT_EQ(Slurp(victim), "root's own");
            EXPECT_FALSE(fs::exists(folder / "p.svg"));
        }
    }
}

// Whether `child` holds a file of `folder` open within a minute: an output is being made.
bool MakingAnOutputIn(pid_t child, const fs::path& folder) {
    for (int wait = 0; wait < 6000; ++wait) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", error)) {
            std::error_code unread;
            const fs::path target = fs::read_symlink(entry.path(), unread);
            if (!unread && target.string().rfind(folder.string() + "/", 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// SIGKILL (the out-of-memory killer, `ulimit -t`) while an output is being made leaves
// nothing beside it: the file being made has no name until the outputs are put in place.
TEST_F(QuorlaSim, AKillWhileAnOutputIsMadeLeavesNothingBesideIt) {
    const fs::path old = folder / "a.json";
    std::ofstream(old) << "old";
    const std::string out = old.string();
    const char* argv[] = {QUORLA_SIM, "run", "2", "--generate", "3000x60", "--out", out.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, QUORLA_SIM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const bool making = MakingAnOutputIn(child, folder);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(making) << "the output was never seen being made";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Slurp(old), "old");
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path(), old) << "left behind";
}

TEST_F(QuorlaSim, ASignalWhileWritingLeavesTheOldFile) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const fs::path out = folder / "edited.json";
        std::ofstream(out) << "old";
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
        const bool making = MakingAnOutputIn(child, folder);  // the write has begun
        kill(child, making ? signal : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(making) << "the output was never seen being made";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path(), out) << "left behind";
        EXPECT_EQ(Slurp(out), "old");
    }
}

// Every output of a run is one transaction: where the engraver fails, where SIGINT or
// SIGTERM stops the run while it engraves, and where a later output meets a full disk, every
// existing --out, --svg, --notation, --musicxml-out and --midi file is left byte for byte as
// it was, no temporary file is left beside them, and the message names the outputs not written.
TEST_F(QuorlaSim, AnOutputThatFailsOrIsStoppedLeavesEveryOldFileAsItWas) {
    // An engraver in place of Verovio's script (QUORLA_SIM_ENGRAVER), beside a stand-in of its
    // install: one that fails, and one that says it has begun and then stalls.
    const fs::path engraver = folder / "engraver";
    fs::create_directories(engraver / "node_modules" / "verovio");
    std::ofstream(engraver / "node_modules" / "verovio" / "package.json") << "{}";
    const fs::path began = folder / "engraving-began";
    std::ofstream(engraver / "fails.mjs") << "console.error('the layout broke');\nprocess.exit(1);\n";
    std::ofstream(engraver / "stalls.mjs") << "import fs from 'fs';\nfs.writeFileSync(" << Quoted(began.string())
                                           << ", '');\nsetTimeout(() => {}, 60000);\n";
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"--out", "old.json"}, {"--svg", "old.svg"}, {"--notation", "old-notation.svg"}, {"--musicxml-out", "old.musicxml"}, {"--midi", "old.mid"}};
    struct Case {
        const char* what;
        const char* engraver;  // the script, or null for Verovio's own
        int signal;            // sent once the engraver has begun; 0: none
        long fileBlocks;       // ulimit -f: files past it cannot grow (EFBIG); 0: no limit
        std::vector<std::string> asked;  // the outputs of the run
        int status;
        const char* message;
    };
    const std::vector<std::string> all = {"--out", "--svg", "--notation", "--musicxml-out", "--midi"};
    const Case cases[] = {
        {"the engraver fails", "fails.mjs", 0, 0, all, 2, "Verovio failed (exit status 1): the layout broke; none of the outputs was written"},
        {"SIGINT while engraving", "stalls.mjs", SIGINT, 0, all, 128 + SIGINT, "stopped by SIGINT while engraving; none of the outputs was written"},
        {"SIGTERM while engraving", "stalls.mjs", SIGTERM, 0, all, 128 + SIGTERM, "stopped by SIGTERM while engraving; none of the outputs was written"},
        {"a later output meets a full disk", nullptr, 0, 250, {"--out", "--svg"}, 2, "File too large; none of the outputs was written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"/bin/sh", "-c", "trap '' XFSZ; [ \"$0\" = 0 ] || ulimit -f \"$0\"; exec \"$@\"",
                                          std::to_string(c.fileBlocks), QUORLA_SIM, "run", "2"};
        if (c.engraver == nullptr) words.insert(words.end(), {"--generate", "20x4"});  // 200 KB of JSON, 320 KB of SVG
        else words.insert(words.end(), {"--score", trio});
        std::map<std::string, std::string> before;
        for (const auto& [option, name] : outputs) {
            if (std::find(c.asked.begin(), c.asked.end(), option) == c.asked.end()) continue;
            const fs::path path = folder / name;
            before[name] = "the old " + name + " \x01\xff";
            std::ofstream(path, std::ios::binary) << before[name];
            words.insert(words.end(), {option, path.string()});
        }
        fs::remove(began);
        std::vector<std::string> environment = {"PATH=" + std::string(std::getenv("PATH"))};
        if (c.engraver != nullptr) environment.push_back("QUORLA_SIM_ENGRAVER=" + (engraver / c.engraver).string());
        std::vector<char*> argv, envp;
        for (std::string& word : words) argv.push_back(word.data());
        for (std::string& variable : environment) envp.push_back(variable.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const fs::path err = folder / "stderr";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, "/bin/sh", &files, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&files);
        if (c.signal != 0) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(began) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(fs::exists(began)) << "the engraver did not begin within 60 s";
            kill(child, c.signal);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string said = Slurp(err);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(Slurp(folder / name), bytes) << name;
            EXPECT_NE(said.find(name), std::string::npos) << name << " is not named among the outputs not written: " << said;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(sim::kTemporaryFilePrefix), std::string::npos) << entry.path();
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
    const long without = peak({"run", "2", "--generate", "20000x6"});
    const long with = peak({"run", "2", "--generate", "20000x6", "--out", (folder / "big.json").string()});
    EXPECT_LT(with, without * 3 / 2) << with << " KB with --out, " << without << " KB without";
}

}  // namespace
