// Compressed MusicXML read by quorla-sim: the archive's cap, a bad archive, the same score as its plain text.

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
#include "tests/support/quorla_sim_fixture.h"
#include "sim/input/score_json.h"

namespace {

// An archive written with libzip: each member's name and text.
void WriteZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    // The buffers are handed to libzip without a copy and read when the archive is closed, so each
    // member's text must outlive zip_close below.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << error;
    for (const auto& [name, text] : members)
        ASSERT_GE(zip_file_add(archive, name.c_str(), zip_source_buffer(archive, text.data(), text.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// A minimal META-INF/container.xml around the given rootfile elements; an empty string gives a
// container that names no rootfile.
std::string Container(const std::string& rootfiles) {
    return "<?xml version=\"1.0\"?><container><rootfiles>" + rootfiles + "</rootfiles></container>";
}

// The cap on a member counts the bytes actually inflated: a member of exactly 64 MB is read,
// and one whose headers claim 1,000 bytes but inflate past the cap is stopped there.
TEST_F(QuorlaSim, TheArchiveCapCountsTheBytesInflated) {
    const std::string score = "<score-partwise><part-list><score-part id=\"P1\"/></part-list><part id=\"P1\"><measure>"
                              "<note><rest/><duration>1</duration></note></measure></part></score-partwise>";
    const std::string container = Container("<rootfile full-path=\"score.xml\"/>");
    const fs::path exact = folder / "exact.mxl", understated = folder / "understated.mxl";
    // The exact archive pads the score with spaces to 64 << 20 bytes, which is 67,108,864 bytes
    // and lands right on the cap. The other archive adds a full 64 MB of spaces after the score,
    // so it ends past the cap.
    WriteZip(exact, {{"META-INF/container.xml", container}, {"score.xml", score + std::string((64u << 20) - score.size(), ' ')}});
    WriteZip(understated, {{"META-INF/container.xml", container}, {"score.xml", score + std::string(64u << 20, ' ')}});
    std::string bytes = Slurp(understated);
    // Each ZIP header that names score.xml gets its uncompressed size overwritten with 1,000,
    // little-endian. In a local header (PK\3\4) the size is at offset 22 and the name at 30; in a
    // central directory entry (PK\1\2) they are at 24 and 46. Both are patched so the two headers
    // agree and the size they claim can't be what stops the read.
    for (const auto& [signature, sizeAt, nameAt] : {std::tuple<std::string, size_t, size_t>{"PK\x03\x04", 22, 30},
                                                    std::tuple<std::string, size_t, size_t>{"PK\x01\x02", 24, 46}})
        for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
            if (bytes.compare(at + nameAt, 9, "score.xml") == 0) bytes.replace(at + sizeAt, 4, std::string("\xE8\x03\0\0", 4));
    // The patched bytes are written back in binary so no byte is altered on the way out.
    std::ofstream(understated, std::ios::binary | std::ios::trunc) << bytes;
    const Outcome accepted = Run({"show", "--score", exact.string()});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    const Outcome stopped = Run({"show", "--score", understated.string()});
    // Exit status 2 is how quorla-sim reports a bad input here; the message names the member and
    // the cap.
    EXPECT_EQ(stopped.status, 2);
    EXPECT_NE(stopped.err.find(": score.xml: inflates to more than 64 MB"), std::string::npos) << stopped.err;
}

// Each malformed archive must fail the same way. The exit status is 2, stderr holds exactly one
// line starting with "quorla-sim: <path>", stdout is empty and the --out file is never created.
TEST_F(QuorlaSim, ABadArchiveGetsOneMessageNamingTheMember) {
    const fs::path out = folder / "never.json";
    const std::string score = Slurp(fs::path(REGIONFLAGS_SOURCE_DIR) / "tests/data/musicxml/00k-Basics-Backup.xml");
    const fs::path notZip = folder / "not-zip.mxl";
    // The text starts with "PK" like a real archive but has no ZIP structure behind it.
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
        const std::string whole = Slurp(fs::path(REGIONFLAGS_SOURCE_DIR) / "tests/data/musicxml/verdi-la-donna-e-mobile.mxl");
        // Keeping only the first half of a real archive cuts off its central directory, and the
        // expected message for that is "not a ZIP archive".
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
        // rfind with position 0 only matches at the start, so this checks that stderr begins with
        // the prefix.
        EXPECT_EQ(o.err.rfind("quorla-sim: " + file.string() + message, 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

// A compressed score is recognised by its content and runs as the same score uncompressed.
TEST_F(QuorlaSim, ACompressedScoreRunsLikeItsPlainText) {
    const std::string mxl = REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/joplin-maple-leaf-rag.mxl";
    // The copy has no .mxl extension, so the archive can only be recognised from its bytes.
    const fs::path renamed = folder / "joplin.score";
    fs::copy_file(mxl, renamed);
    const fs::path plain = folder / "joplin.xml";
    // The plain-text twin is the member's text as read from the archive.
    std::ofstream(plain) << sim::ReadCompressedMusicXml(Slurp(mxl), mxl).text;
    auto report = [&](const fs::path& file) {
        const Outcome o = Run({"run", "Playback OFF", "--score", file.string(), "--region", "3:1@512-40:2", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        nlohmann::json json = nlohmann::json::parse(o.out);
        // The "score" entry is dropped, so the two reports are compared on everything else.
        json.erase("score");
        return json;
    };
    const nlohmann::json fromArchive = report(renamed);
    // At least one flag must be set, so the equality below is not met trivially by two empty
    // reports.
    EXPECT_GT(fromArchive["bits"]["noteNoPlayback"]["set"].get<int>(), 0);
    EXPECT_EQ(fromArchive, report(plain));
}

}  // namespace
