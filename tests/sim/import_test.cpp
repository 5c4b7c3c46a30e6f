// Reading scores into the stand-in editor: the format told from the content, the JSON
// format, MusicXML and --region.

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <pugixml.hpp>

#include "sim/common/did_you_mean.h"
#include "sim/common/printable_text.h"
#include "sim/common/progress_bar.h"
#include "sim/common/user_files.h"
#include "sim/common/input_error.h"
#include "sim/input/musicxml_archive.h"
#include "sim/input/musicxml_import.h"
#include "sim/run/region_option.h"
#include "sim/input/score_input.h"
#include "sim/input/score_json.h"
#include "tests/support/musicxml_reading.h"

namespace {

using namespace sim;
using standin::EntryNoteCount;
using standin::EntryPosition;

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const InputError& error) {
        return error.what();
    }
    return "";
}

TEST(ScoreJson, WritesWhatItReads) {
    const standin::Score score = ReadScoreJson(REGIONFLAGS_SOURCE_DIR "/examples/two-staves.json");
    ASSERT_EQ(score.staves, 2);
    ASSERT_EQ(score.measures, 3);
    const auto& entry = score.At(1, 1, 0).entries[2];
    EXPECT_EQ(EntryPosition(entry), 768);
    EXPECT_EQ(standin::EntryFlags(entry), 0x0100);
    EXPECT_EQ(standin::NoteFlags(entry, 0), 0x00400000u);
    const standin::Score again = ParseScoreJson(ScoreJsonText(score), "again.json");
    EXPECT_EQ(ScoreJsonText(again), ScoreJsonText(score));
}

// The limits are the format's own: an entry of exactly 12 notes and positions beyond 16
// bits are kept; a frame beyond the staves or the measures is named by which.
TEST(ScoreJson, KeepsWhatFitsAndNamesTheLimitThatDoesNot) {
    const standin::Score kept = ParseScoreJson(
        "{\"staves\": 2, \"measures\": 3, \"frames\": [{\"staff\": 2, \"measure\": 3, \"layer\": 3, \"entries\": ["
        "{\"position\": -2147483648, \"notes\": [1,2,3,4,5,6,7,8,9,10,11,12]}, {\"position\": 70000}, {\"position\": 2147483647}]}]}",
        "k.json");
    const auto& entries = kept.At(2, 3, 3).entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(EntryNoteCount(entries[0]), 12);
    EXPECT_EQ(standin::NoteFlags(entries[0], 11), 12u);
    EXPECT_EQ(EntryPosition(entries[0]), INT32_MIN);
    EXPECT_EQ(EntryPosition(entries[1]), 70000);
    EXPECT_EQ(EntryPosition(entries[2]), INT32_MAX);
    const std::string frame = "{\"staves\": 2, \"measures\": 3, \"frames\": [{\"layer\": 0, \"entries\": [], ";
    EXPECT_EQ(ErrorOf([&] { ParseScoreJson(frame + "\"staff\": 3, \"measure\": 1}]}", "f.json"); }), "f.json: frames[0].staff: 3 is outside 1 to 2");
    EXPECT_EQ(ErrorOf([&] { ParseScoreJson(frame + "\"staff\": 1, \"measure\": 4}]}", "f.json"); }), "f.json: frames[0].measure: 4 is outside 1 to 3");
    EXPECT_EQ(ErrorOf([&] { ParseScoreJson(frame + "\"staff\": 2, \"measure\": 3}]}", "f.json"); }), "");
}

// Lists longer than a score can hold are refused as they are read, never held whole first;
// a member the score does not use is skipped, whatever it holds.
TEST(ScoreJson, RefusesAnOverlongListAsItComesAndSkipsWhatItDoesNotUse) {
    std::string entries;
    for (int e = 0; e <= 32767; ++e) entries += e == 0 ? "{}" : ",{}";
    EXPECT_EQ(ErrorOf([&] {
                  ParseScoreJson("{\"frames\": [{\"staff\": 1, \"measure\": 1, \"layer\": 0, \"entries\": [" + entries + "]}], \"staves\": 1, \"measures\": 1}",
                                 "e.json");
              }),
              "e.json: frames[0].entries: more than 32767 entries");
    std::string numbers;
    for (int k = 0; k <= 32767; ++k) numbers += k == 0 ? "\"1\"" : ",\"1\"";
    EXPECT_EQ(ErrorOf([&] { ParseScoreJson("{\"measureNumbers\": [" + numbers + "], \"staves\": 1, \"measures\": 1}", "m.json"); }),
              "m.json: measureNumbers: more than 32767 printed measure numbers");
    const standin::Score skipped = ParseScoreJson(
        "{\"unused\": [1, {\"staff\": 9}], \"frames\": [{\"note\": {\"x\": [1]}, \"staff\": 1, \"measure\": 2, \"layer\": 1, "
        "\"entries\": [{\"position\": 5}]}], \"staves\": 1, \"measures\": 2}",
        "u.json");
    ASSERT_EQ(skipped.At(1, 2, 1).entries.size(), 1u);
    EXPECT_EQ(EntryPosition(skipped.At(1, 2, 1).entries[0]), 5);
}

TEST(ScoreJson, NamesTheFileAndThePlaceOfEveryFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{\"staves\": 1,\n \"measures\": }", "s.json:2:14: syntax error"},
        {"{\"measures\": 1}", "s.json: score: missing \"staves\""},
        {"{\"staves\": 8888888888888888888888e888, \"measures\": 1}", "s.json: number overflow parsing '8888888888888888888888e888'"},
        {"{\"staves\": 928, \"measures\": 8435}", "s.json: score: 928 staves by 8435 measures, more than 1000000 cells"},
        {"{\"staves\": 0, \"measures\": 1}", "s.json: staves: 0 is outside 1 to 32767"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [{\"staff\": 2, \"measure\": 1, \"layer\": 0, \"entries\": []}]}",
         "s.json: frames[0].staff: 2 is outside 1 to 1"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [{\"staff\": 1, \"measure\": 1, \"layer\": 0, \"entries\": "
         "[{\"position\": 0, \"notes\": [0,0,0,0,0,0,0,0,0,0,0,0,0]}]}]}",
         "s.json: frames[0].entries[0].notes: an entry holds at most 12 notes"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [{\"staff\": 1, \"measure\": 1, \"layer\": 0, \"entries\": "
         "[{\"position\": 0, \"flags\": \"0x10000\"}]}]}",
         "s.json: frames[0].entries[0].flags: flag word wider than 16 bits"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [{\"staff\": 1, \"measure\": 1, \"layer\": 0, \"entries\": []},"
         "{\"staff\": 1, \"measure\": 1, \"layer\": 0, \"entries\": []}]}",
         "s.json: frames[1]: a second frame for the same staff, measure and layer"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [{\"staff\": 1, \"measure\": 1, \"layer\": 0, \"entries\": []}, 7]}",
         "s.json: frames[1]: expected an object"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [[]]}", "s.json: frames[0]: expected an object"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": {\"staff\": 1}}", "s.json: frames: expected a list of frames"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [{\"staff\": 1, \"measure\": 1, \"layer\": 4, \"entries\": []}]}",
         "s.json: frames[0].layer: 4 is outside 0 to 3"},
        {"{\"staves\": 1, \"measures\": 1, \"frames\": [{\"staff\": 1, \"measure\": 1, \"layer\": 0, \"entries\": 5}]}",
         "s.json: frames[0].entries: expected a list of entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ErrorOf([&] { ParseScoreJson(c.text, "s.json"); }).rfind(c.message, 0), 0u)
            << ErrorOf([&] { ParseScoreJson(c.text, "s.json"); });
    }
}

TEST(Region, ReadsMeasuresStavesAndPositions) {
    const standin::Score score = standin::MakeScore(3, 6);
    const standin::Selection s = ParseRegion("3:1@256-5:2@1024", score);
    EXPECT_EQ(s.startMeasure, 3);
    EXPECT_EQ(s.startStaff, 1);
    EXPECT_EQ(s.startPosition, 256);
    EXPECT_EQ(s.endMeasure, 5);
    EXPECT_EQ(s.endStaff, 2);
    EXPECT_EQ(s.endPosition, 1024);
    const standin::Selection whole = ParseRegion("1:1-6:3", score);
    EXPECT_EQ(whole.startPosition, INT32_MIN);
    EXPECT_EQ(whole.endPosition, INT32_MAX);
    for (const char* bad : {"3:1", "3:1-5", "a:1-2:2", "0:1-2:2", "1:1-7:1", "1:1-2:4", "1:1@x-2:2",
                            "99999999999:1-2:2", "5-", "-5", "3:-5:2", "7", "6-5"})
        EXPECT_NE(ErrorOf([&] { ParseRegion(bad, score); }).find("--region"), std::string::npos) << bad;
}

// The region as musicians say it: measures of every staff, printed numbers, staves by name
// (a part's name its first staff at the start, its last at the end), names in any case.
TEST(Region, ReadsMeasuresAloneAndStavesByName) {
    const standin::Score score = standin::MakeScore(4, 12);
    const std::vector<std::string> printed = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"};
    const StaffNames names = {"Piano, upper", "Piano, lower", "Violin II", "Alto-Sax"};
    struct Case {
        const char* text;
        int startMeasure, startStaff, endMeasure, endStaff;
        int32_t startPosition = INT32_MIN, endPosition = INT32_MAX;
    };
    const Case cases[] = {
        {"5-12", 5, 1, 12, 4},
        {"7", 7, 1, 7, 4},
        {"m5-m11", 6, 1, 12, 4},
        {"5:\"Violin II\"-12:\"Violin II\"", 5, 3, 12, 3},
        {"5:violin ii-12:Violin II", 5, 3, 12, 3},
        {"2:Piano-3:Piano", 2, 1, 3, 2},
        {"2:piano, lower@-256-3:Alto-Sax@512", 2, 2, 3, 4, -256, 512},
        {"m0:1-m2:\"Alto-Sax\"", 1, 1, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const standin::Selection s = ParseRegion(c.text, score, printed, names);
        EXPECT_EQ(std::vector<int>({s.startMeasure, s.startStaff, s.endMeasure, s.endStaff}),
                  std::vector<int>({c.startMeasure, c.startStaff, c.endMeasure, c.endStaff}));
        EXPECT_EQ(s.startPosition, c.startPosition);
        EXPECT_EQ(s.endPosition, c.endPosition);
    }
    EXPECT_NE(ErrorOf([&] { ParseRegion("1:Violn II-2:Violin II", score, printed, names); })
                  .find("no staff is named \"Violn II\"; did you mean \"Violin II\"? The staves: 1 (Piano, upper), 2 (Piano, lower)"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { ParseRegion("1:Flute-2:Flute", score); }).find("this score names none"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { ParseRegion("x", score); }).find("5-12 (measures 5 to 12, every staff)"), std::string::npos);
}

// The forms musicians write beside the ones above: one staff over a range, other dashes,
// the abbreviation printed on later systems, a name of digits in quotes; and a region that
// fits no form answered with the form it most likely meant, in the user's own words.
TEST(Region, ReadsTheFormsMusiciansWriteAndSaysWhatAWrongOneMeant) {
    const standin::Score score = standin::MakeScore(5, 60);
    const StaffNames names = {"Violin I", "Violin II", "Viola", "1", "3"};
    const StaffNames abbreviations = {"Vln. I", "Vln. II", "Vla.", "", ""};
    struct Case {
        const char* text;
        int startMeasure, startStaff, endMeasure, endStaff;
    };
    const Case cases[] = {
        {"40-52:Viola", 40, 3, 52, 3},
        {"Viola:40-52", 40, 3, 52, 3},
        {"40-52:\"Violin II\"", 40, 2, 52, 2},
        {"Violin II:m40-m52", 40, 2, 52, 2},
        {"40..52", 40, 1, 52, 5},
        {"40\xE2\x80\x93" "52", 40, 1, 52, 5},
        {"40\xE2\x80\x94" "52:Viola", 40, 3, 52, 3},
        {"40:Vla.-52:Vla.", 40, 3, 52, 3},
        {"40:vla-52:VLA", 40, 3, 52, 3},
        {"40-52:Vln. II", 40, 2, 52, 2},
        {"1:\"1\"-2:\"3\"", 1, 4, 2, 5},
        {"1:3-2:3", 1, 3, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const standin::Selection s = ParseRegion(c.text, score, {}, names, abbreviations);
        EXPECT_EQ(std::vector<int>({s.startMeasure, s.startStaff, s.endMeasure, s.endStaff}),
                  std::vector<int>({c.startMeasure, c.startStaff, c.endMeasure, c.endStaff}));
    }
    // A name that names more than one part or staff is refused, each listed: here a part
    // "Piano" of two staves beside a part named "Piano, upper".
    const StaffNames clashing = {"Piano, upper", "Piano, lower", "Piano, upper", "Flute"};
    for (const char* text : {"1:Piano-2:Piano", "1:\"Piano, upper\"-1:\"Piano, upper\""}) {
        const std::string error = ErrorOf([&] { ParseRegion(text, score, {}, clashing); });
        EXPECT_NE(error.find("names more than one part or staff: "), std::string::npos) << error;
        EXPECT_NE(error.find("staff 3 (Piano, upper); give the staff's number"), std::string::npos) << error;
    }
    const standin::Selection flute = ParseRegion("1:flute-2:FLUTE", score, {}, clashing);
    EXPECT_EQ(std::vector<int>({flute.startStaff, flute.endStaff}), std::vector<int>({4, 4}));
    const std::pair<const char*, const char*> meant[] = {
        {"40 to 52", "did you mean 40-52?"},
        {"bars 40 to 52 of the viola", "did you mean 40:\"the viola\"-52:\"the viola\"?"},
        {"40 to 52 viola", "did you mean 40:Viola-52:Viola?"},
        {"40 52 Violn II", "did you mean 40:\"Violin II\"-52:\"Violin II\"?"},
        {"40 52 Violin 2", "did you mean 40:\"Violin I\"-52:\"Violin I\"?"},
        {"m40 to m52", "did you mean m40-m52?"},
        {"bar 7", "did you mean 7?"},
        {"3:1-5", "Expected one of"},
        {"1 2 3", "Expected one of"},
    };
    for (const auto& [text, message] : meant) {
        SCOPED_TRACE(text);
        const std::string error = ErrorOf([&] { ParseRegion(text, score, {}, names, abbreviations); });
        EXPECT_NE(error.find(message), std::string::npos) << error;
        EXPECT_EQ(error.find("did you mean") != std::string::npos, std::string(message).rfind("did", 0) == 0) << error;
    }
}

// "Did you mean" offers a word within a third of its letters, and never spends on a word it
// could not offer: a name of megabytes against one of thousands of letters is no question.
TEST(DidYouMean, OffersANearWordAndLeavesWordsTooLongOrTooFarUncompared) {
    const std::string huge(2u << 20, 'a');
    EXPECT_EQ(Nearest("Violn II", {"Viola", huge, "Violin II"}), "Violin II");
    EXPECT_EQ(Nearest("Celo", {"Cello", "Violoncello"}), "Cello");
    EXPECT_EQ(Nearest("Flute", {"Violin II", "Contrabassoon"}), "");
    EXPECT_EQ(Nearest(std::string(3000, 'a'), {huge, std::string(3001, 'a')}), "");
    std::vector<std::string> long_names(50, std::string(1000, 'x'));
    long_names.push_back("Horn");
    EXPECT_EQ(Nearest("Hron", long_names), "Horn");
    EXPECT_EQ(EditDistance("ab", "ba"), 1u);
    EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(EditDistance("", "abc"), 3u);
}

// Text from a score or a user reaches a terminal escaped: every C0 and C1 control, DEL, CR,
// the bidirectional controls and bytes that are no UTF-8, whatever line prints it (a
// progress line on a terminal too); letters of any script, and a no-break space, as they are.
TEST(PrintableText, EscapesEveryByteThatActsOnATerminal) {
    std::vector<std::string> controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(std::string(1, static_cast<char>(c)));
    controls.push_back("\x7F");
    for (int c = 0x80; c < 0xA0; ++c) controls.push_back(std::string("\xC2") + static_cast<char>(c));
    for (const char* bidi : {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"})
        controls.push_back(bidi);
    for (const char* invalid : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\xFF"}) controls.push_back(invalid);
    for (const std::string& control : controls) {
        const std::string printed = PrintableText("Viola" + control + "I");
        EXPECT_EQ(printed.find_first_of(std::string("\x1B\r\x07\x9B", 4)), std::string::npos);
        for (const char c : printed) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << printed;
        EXPECT_EQ(printed.rfind("Viola\\x", 0), 0u) << printed;
        EXPECT_EQ(printed.back(), 'I');
        EXPECT_EQ(printed.find("\xE2\x80"), std::string::npos) << printed;
    }
    for (const std::string& kept : {std::string("Bl\xC3\xA4ser"), std::string("Violin\xC2\xA0II"), std::string("\xE6\x97\xA5\xE6\x9C\xAC")})
        EXPECT_EQ(PrintableText(kept), kept);

    // The progress line on a terminal: the member name of an archive, as a score carries it.
    int terminal = -1, side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const int saved = dup(STDERR_FILENO);
    dup2(side, STDERR_FILENO);
    {
        StepLine step;
        step.Show("reading song.mxl: member \x1B]0;owned\x07\xC2\x9B" "2J\r", true);
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(side);
    std::string shown;
    char chunk[512];
    for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) shown.append(chunk, static_cast<size_t>(n));
    close(terminal);
    EXPECT_NE(shown.find("member \\x1B]0;owned\\x07\\xC2\\x9B2J\\x0D"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1B'), std::string::npos);
}

const ImportedScore& Import(const std::string& name) {
    static std::map<std::string, ImportedScore> cache;
    auto found = cache.find(name);
    if (found == cache.end())
        found = cache.emplace(name, ImportMusicXml(REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml/" + name)).first;
    return found->second;
}

std::vector<int32_t> Positions(const standin::Frame& frame) {
    std::vector<int32_t> positions;
    for (const auto& entry : frame.entries) positions.push_back(EntryPosition(entry));
    return positions;
}

// Where each note and rest of a document sounds, read apart from the importer.
using Place = std::tuple<int, int, int32_t, bool>;  // staff, measure, position, rest

std::vector<Place> PlacesInDocument(const std::string& path) {
    const std::string text = DocumentText(path);
    pugi::xml_document document;
    EXPECT_TRUE(document.load_buffer(text.data(), text.size())) << path;
    std::vector<Place> places;
    for (const DocumentNote& note : NotesInDocument(document)) places.emplace_back(note.staff, note.measure, note.position, note.rest);
    std::sort(places.begin(), places.end());
    return places;
}

std::vector<Place> PlacesInScore(const standin::Score& score) {
    std::vector<Place> places;
    for (int staff = 1; staff <= score.staves; ++staff)
        for (int measure = 1; measure <= score.measures; ++measure)
            for (int layer = 0; layer < standin::kLayers; ++layer)
                for (const auto& entry : score.At(staff, measure, layer).entries) {
                    const int16_t notes = EntryNoteCount(entry);
                    for (int n = 0; n < std::max<int>(notes, 1); ++n)
                        places.emplace_back(staff, measure, EntryPosition(entry), notes == 0);
                }
    std::sort(places.begin(), places.end());
    return places;
}

// Every file, real scores and the project's own small cases (x...), plain, compressed or
// timewise: every note and rest in its staff, measure and position; warnings only where a
// case asks for one.
TEST(MusicXml, EveryNoteAndRestOfEveryFileInItsPlace) {
    const std::map<std::string, std::string> warned = {
        {"x5-Voices-Five.xml", "more than four voices: voice 1 joined layer 0 (voice 2), every note kept"}};
    int files = 0;
    for (const auto& file : std::filesystem::directory_iterator(REGIONFLAGS_SOURCE_DIR "/tests/data/musicxml")) {
        if (file.path().extension() == ".md") continue;
        const std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        const ImportedScore& imported = Import(name);
        EXPECT_GT(imported.entries, 0);
        const auto expected = warned.find(name);
        if (expected == warned.end()) {
            EXPECT_TRUE(imported.warnings.empty()) << imported.warnings.front();
        } else {
            ASSERT_EQ(imported.warnings.size(), 1u);
            EXPECT_NE(imported.warnings[0].find(expected->second), std::string::npos) << imported.warnings[0];
        }
        const std::vector<Place> inDocument = PlacesInDocument(file.path().string()), inScore = PlacesInScore(imported.score);
        EXPECT_EQ(inScore.size(), inDocument.size());
        std::vector<Place> missing, extra;
        std::set_difference(inDocument.begin(), inDocument.end(), inScore.begin(), inScore.end(), std::back_inserter(missing));
        std::set_difference(inScore.begin(), inScore.end(), inDocument.begin(), inDocument.end(), std::back_inserter(extra));
        for (const Place& p : missing)
            ADD_FAILURE() << "staff " << std::get<0>(p) << ", measure " << std::get<1>(p) << ", position " << std::get<2>(p)
                          << (std::get<3>(p) ? " (rest)" : "") << ": in the document, not in the score";
        for (const Place& p : extra)
            ADD_FAILURE() << "staff " << std::get<0>(p) << ", measure " << std::get<1>(p) << ", position " << std::get<2>(p)
                          << (std::get<3>(p) ? " (rest)" : "") << ": in the score, not in the document";
        ++files;
    }
    EXPECT_EQ(files, 26);
}

TEST(MusicXml, BackupAndForwardPlaceTheVoices) {
    const ImportedScore& imported = Import("00k-Basics-Backup.xml");
    ASSERT_EQ(imported.score.staves, 1);
    // Two quarters in voice 1, then a backup of one quarter: voice 2 starts on the second beat.
    EXPECT_EQ(Positions(imported.score.At(1, 1, 0)), (std::vector<int32_t>{0, 1024}));
    EXPECT_EQ(Positions(imported.score.At(1, 1, 1)), (std::vector<int32_t>{1024, 2048}));
}

TEST(MusicXml, AChordIsOneEntryAndAPianoPartTwoStaves) {
    const ImportedScore& chords = Import("21c-Chords-ThreeNotesDuration.xml");
    const auto& first = chords.score.At(1, 1, 0).entries;
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(EntryNoteCount(first[0]), 3);
    const ImportedScore& piano = Import("08f-PianoStaff-PJB.xml");
    EXPECT_EQ(piano.score.staves, 2);
    EXPECT_EQ(piano.parts, 1);
}

std::string Partwise(const std::string& notes) {
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Flute</part-name></score-part></part-list>"
           "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>2</divisions></attributes>" +
           notes + "</measure></part></score-partwise>";
}

std::string Note(int voice, bool chord = false, int duration = 2) {
    return std::string("<note>") + (chord ? "<chord/>" : "") + "<pitch><step>C</step><octave>4</octave></pitch><duration>" +
           std::to_string(duration) + "</duration><voice>" + std::to_string(voice) + "</voice></note>";
}

TEST(MusicXml, WarnsOfWhatItCannotMap) {
    std::string thirteen = Note(1);
    for (int k = 0; k < 12; ++k) thirteen += Note(1, true);
    const ImportedScore big = ImportMusicXmlText(Partwise(thirteen), "big.xml");
    EXPECT_EQ(EntryNoteCount(big.score.At(1, 1, 0).entries[0]), 12);
    ASSERT_EQ(big.warnings.size(), 1u);
    EXPECT_EQ(big.warnings[0], "big.xml: part P1 (Flute) measure 1: a chord of more than 12 notes; the notes beyond the 12th are left out");

    std::string fiveVoices = Note(1);
    for (int voice : {2, 3, 4, 9}) fiveVoices += "<backup><duration>2</duration></backup>" + Note(voice);
    const ImportedScore fifth = ImportMusicXmlText(Partwise(fiveVoices), "v.xml");
    EXPECT_EQ(fifth.entries, 5);
    ASSERT_EQ(fifth.warnings.size(), 1u);
    EXPECT_EQ(fifth.warnings[0], "v.xml: part P1 (Flute) staff 1 measure 1: more than four voices: voice 9 joined layer 0 "
                                 "(voice 1), every note kept");
    EXPECT_EQ(Positions(fifth.score.At(1, 1, 0)), (std::vector<int32_t>{0, 0}));  // two entries at one onset

    // Onsets past what a position holds are left out, never clamped onto the last one; a
    // chord there with them.
    const ImportedScore far = ImportMusicXmlText(
        Partwise("<attributes><time><beats>100000</beats><beat-type>4</beat-type></time></attributes>"
                 "<forward><duration>4194300</duration></forward>" + Note(1) + Note(1) + Note(1) + Note(1, true)),
        "far.xml");
    EXPECT_EQ(Positions(far.score.At(1, 1, 0)), (std::vector<int32_t>{2147481600, 2147482624}));
    ASSERT_EQ(far.warnings.size(), 2u);
    EXPECT_EQ(far.warnings[0], "far.xml: part P1 (Flute) staff 1 measure 1: a note at 2097152 quarter notes from the measure's "
                               "start, beyond what a position holds (2,097,152), is left out");
    ASSERT_EQ(far.notePlaces.size(), 4u);
    EXPECT_EQ(far.notePlaces[1].staff, 1);
    EXPECT_EQ(far.notePlaces[2].staff, 0);  // not in the score
    EXPECT_EQ(far.notePlaces[3].staff, 0);

    const ImportedScore rests = ImportMusicXmlText(Partwise("<note><rest/><duration>1</duration></note>" + Note(1, false, 3)), "r.xml");
    EXPECT_EQ(Positions(rests.score.At(1, 1, 0)), (std::vector<int32_t>{0, 512}));  // divisions 2: a quarter is 1024
    EXPECT_EQ(EntryNoteCount(rests.score.At(1, 1, 0).entries[0]), 0);
}

std::string OnStaff(int staff, int voice) {
    return "<note><pitch><step>C</step><octave>4</octave></pitch><duration>2</duration><voice>" + std::to_string(voice) +
           "</voice><staff>" + std::to_string(staff) + "</staff></note><backup><duration>2</duration></backup>";
}

std::string Piano(const std::vector<std::string>& measures) {
    std::string part;
    for (size_t m = 0; m < measures.size(); ++m)
        part += "<measure number=\"" + std::to_string(m + 1) + "\">" +
                (m == 0 ? "<attributes><divisions>2</divisions><staves>2</staves></attributes>" : "") + measures[m] +
                "</measure>";
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part></part-list>"
           "<part id=\"P1\">" + part + "</part></score-partwise>";
}

// Which layers of a staff hold an entry in a measure.
std::vector<int> Layers(const standin::Score& score, int staff, int measure) {
    std::vector<int> layers;
    for (int layer = 0; layer < standin::kLayers; ++layer)
        if (!score.At(staff, measure, layer).entries.empty()) layers.push_back(layer);
    return layers;
}

std::string RestOnStaff(int staff, int voice) {
    return "<note><rest/><duration>2</duration><voice>" + std::to_string(voice) + "</voice><staff>" + std::to_string(staff) +
           "</staff></note><backup><duration>2</duration></backup>";
}

// Beyond four voices on a staff: the voices that sound take the layers first and one that
// only rests joins one of theirs; a voice that had a layer before keeps it, and where it only
// rests now a newcomer joins it there, layer 0 too, though other layers hold fewer entries;
// exactly four voices keep the order they came in; a measure of many voices warns in one
// line, naming eight and counting the rest.
TEST(MusicXml, VoicesBeyondFourJoinTheLayerOfAVoiceThatOnlyRests) {
    const std::string resting = RestOnStaff(1, 1) + OnStaff(1, 2) + OnStaff(1, 3) + OnStaff(1, 4);
    const ImportedScore four = ImportMusicXmlText(Piano({resting}), "four.xml");
    EXPECT_TRUE(four.warnings.empty());
    ASSERT_EQ(four.notePlaces.size(), 4u);
    for (size_t voice = 0; voice < 4; ++voice) EXPECT_EQ(four.notePlaces[voice].layer, static_cast<int>(voice)) << voice + 1;
    const ImportedScore five = ImportMusicXmlText(Piano({resting + OnStaff(1, 5)}), "five.xml");
    ASSERT_EQ(five.notePlaces.size(), 5u);
    for (size_t voice = 1; voice < 5; ++voice) EXPECT_EQ(five.notePlaces[voice].layer, static_cast<int>(voice - 1)) << voice + 1;
    ASSERT_EQ(five.warnings.size(), 1u);
    EXPECT_NE(five.warnings[0].find("voice 1 joined layer"), std::string::npos) << five.warnings[0];
    const std::string twoRests = "<note><rest/><duration>1</duration><voice>1</voice><staff>1</staff></note>"
                                 "<note><rest/><duration>1</duration><voice>1</voice><staff>1</staff></note><backup><duration>2</duration></backup>";
    const ImportedScore kept = ImportMusicXmlText(
        Piano({OnStaff(1, 1), twoRests + OnStaff(1, 2) + OnStaff(1, 3) + OnStaff(1, 4) + OnStaff(1, 5)}), "kept.xml");
    ASSERT_EQ(kept.notePlaces.size(), 7u);
    EXPECT_EQ(kept.notePlaces[1].layer, 0);  // voice 1 keeps layer 0
    EXPECT_EQ(kept.notePlaces[6].layer, 0);  // voice 5 joins it there
    std::string many;
    for (int voice = 1; voice <= 13; ++voice) many += OnStaff(1, voice);
    const ImportedScore thirteen = ImportMusicXmlText(Piano({many}), "many.xml");
    ASSERT_EQ(thirteen.warnings.size(), 1u);
    EXPECT_NE(thirteen.warnings[0].find("voices 5, 6, 7, 8, 9, 10, 11, 12 and 1 more joined layer"), std::string::npos) << thirteen.warnings[0];
}

TEST(MusicXml, EachStaffsVoicesTakeItsLayersInTheOrderTheyAppear) {
    // The second staff of a piano part written as voices 5 and 6, as most programs do; a
    // note on staff 3 of a part that declares 2; a fifth voice over a measure that leaves a
    // layer free.
    const ImportedScore piano = ImportMusicXmlText(
        Piano({OnStaff(1, 1) + OnStaff(1, 2) + OnStaff(2, 5) + OnStaff(2, 6),
               OnStaff(2, 6) + OnStaff(3, 5),
               OnStaff(1, 1) + OnStaff(1, 3) + OnStaff(1, 4) + OnStaff(1, 7)}),
        "p.xml");
    EXPECT_TRUE(piano.warnings.empty()) << piano.warnings.front();
    ASSERT_EQ(piano.score.staves, 3);
    EXPECT_EQ(Layers(piano.score, 1, 1), (std::vector<int>{0, 1}));
    EXPECT_EQ(Layers(piano.score, 2, 1), (std::vector<int>{0, 1}));
    EXPECT_EQ(Layers(piano.score, 2, 2), (std::vector<int>{1}));  // voice 6 keeps its layer
    EXPECT_EQ(Layers(piano.score, 3, 2), (std::vector<int>{0}));
    // Voices 3 and 4 take the two layers no voice had; voice 7 the one voice 2 leaves free.
    EXPECT_EQ(Layers(piano.score, 1, 3), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(EntryNoteCount(piano.score.At(1, 3, 1).entries.at(0)), 1);
    EXPECT_EQ(piano.entries, 10);

    // A fifth voice written ahead of voices 1 to 4 in the next measure: voice 1 keeps layer
    // 0, and the newcomer joins one of theirs.
    const std::string four = OnStaff(1, 1) + OnStaff(1, 2) + OnStaff(1, 3) + OnStaff(1, 4);
    const ImportedScore late = ImportMusicXmlText(Piano({four, OnStaff(1, 5) + four}), "late.xml");
    ASSERT_EQ(late.notePlaces.size(), 9u);
    for (size_t voice = 0; voice < 4; ++voice) EXPECT_EQ(late.notePlaces[5 + voice].layer, late.notePlaces[voice].layer) << voice + 1;
    EXPECT_EQ(late.notePlaces[0].layer, 0);
    ASSERT_EQ(late.warnings.size(), 1u);
    EXPECT_NE(late.warnings[0].find("voice 5 joined layer"), std::string::npos) << late.warnings[0];
}

TEST(MusicXml, APartAfterATwoStaffPartStartsOnTheStaffAfterBoth) {
    const std::string flute = "<note><pitch><step>C</step><octave>5</octave></pitch><duration>2</duration><voice>1</voice></note>";
    const ImportedScore imported = ImportMusicXmlText(
        "<score-partwise><part-list><score-part id=\"P1\"><part-name>Piano</part-name></score-part>"
        "<score-part id=\"P2\"><part-name>Flute</part-name></score-part></part-list>"
        "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>2</divisions><staves>2</staves></attributes>" +
            OnStaff(1, 1) + OnStaff(2, 5) + "</measure><measure number=\"2\">" + OnStaff(2, 5) + "</measure></part>"
            "<part id=\"P2\"><measure number=\"1\"><attributes><divisions>2</divisions></attributes>" + flute +
            "</measure><measure number=\"2\">" + flute + flute + "</measure></part></score-partwise>",
        "duo.xml");
    EXPECT_TRUE(imported.warnings.empty()) << imported.warnings.front();
    ASSERT_EQ(imported.score.staves, 3);
    EXPECT_EQ(imported.parts, 2);
    EXPECT_EQ(Positions(imported.score.At(2, 2, 0)), (std::vector<int32_t>{0}));
    EXPECT_EQ(Positions(imported.score.At(3, 1, 0)), (std::vector<int32_t>{0}));
    EXPECT_EQ(Positions(imported.score.At(3, 2, 0)), (std::vector<int32_t>{0, 1024}));
    ASSERT_EQ(imported.notePlaces.size(), 6u);
    EXPECT_EQ(imported.notePlaces[3].staff, 3);  // the flute's first note
    EXPECT_EQ(imported.notePlaces[5].measure, 2);
}

// The marks --musicxml-out writes are read back as flags: dynamics of 0 however written as
// no playback, print-spacing="no" as no spacing, for each note of a chord alone; an entry is
// without spacing where every note of it (or its rest) is.
TEST(MusicXml, ReadsEachNotesFlagsFromItsMarks) {
    auto note = [](const std::string& attributes, bool chord = false) {
        return "<note " + attributes + ">" + (chord ? "<chord/>" : "") +
               "<pitch><step>C</step><octave>4</octave></pitch><duration>2</duration><voice>1</voice></note>";
    };
    const ImportedScore marked = ImportMusicXmlText(
        Partwise(note("dynamics=\"0.0\"") + note("print-spacing=\"no\"") + note("print-spacing=\"no\" dynamics=\"0\"", true) +
                 note("print-spacing=\"no\"") + note("print-spacing=\"no\"", true) + note("dynamics=\"40\" print-spacing=\"yes\"") +
                 "<note print-spacing=\"no\"><rest/><duration>2</duration></note>"),
        "marked.xml");
    const auto& entries = marked.score.At(1, 1, 0).entries;
    ASSERT_EQ(entries.size(), 5u);
    const uint32_t silent = standin::kNoteNoPlaybackBit, unspaced = standin::kNoteNoSpacingBit;
    const std::vector<std::vector<uint32_t>> notes = {{silent}, {unspaced, unspaced | silent}, {unspaced, unspaced}, {0}, {}};
    const std::vector<uint16_t> flags = {0, standin::kEntryNoSpacingBit, standin::kEntryNoSpacingBit, 0, standin::kEntryNoSpacingBit};
    for (size_t e = 0; e < entries.size(); ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(standin::EntryFlags(entries[e]), flags[e]);
        ASSERT_EQ(EntryNoteCount(entries[e]), static_cast<int16_t>(notes[e].size()));
        for (size_t n = 0; n < notes[e].size(); ++n) EXPECT_EQ(standin::NoteFlags(entries[e], static_cast<int>(n)), notes[e][n]) << n;
    }
}

// Parts are named as printed: two of one name numbered, one without a name by its
// abbreviation, else its id; a name on two lines on one, a comment inside it dropped as
// it prints, a no-break space a space; each staff's abbreviation beside its name.
TEST(MusicXml, NamesEachPartAndStaffAsPrinted) {
    const std::string rest = "<measure number=\"1\"><note><rest/><duration>1</duration></note></measure>";
    const ImportedScore named = ImportMusicXmlText(
        "<score-partwise><part-list>"
        "<score-part id=\"P1\"><part-name>Violin</part-name><part-abbreviation>Vln.</part-abbreviation></score-part>"
        "<score-part id=\"P2\"><part-name>Vio<!-- a comment -->lin</part-name><part-abbreviation>Vln.</part-abbreviation></score-part>"
        "<score-part id=\"P3\"><part-name></part-name><part-abbreviation>Vc.</part-abbreviation></score-part>"
        "<score-part id=\"P6\"><part-name>Violin 1</part-name></score-part>"
        "<score-part id=\"P4\"></score-part>"
        "<score-part id=\"P5\"><part-name>Grand\n  Piano</part-name><part-abbreviation>Pno.\xC2\xA0\xC2\xA0I</part-abbreviation></score-part></part-list>"
        "<part id=\"P1\">" + rest + "</part><part id=\"P2\">" + rest + "</part><part id=\"P3\">" + rest + "</part><part id=\"P6\">" + rest +
            "</part><part id=\"P4\">" +
            rest + "</part><part id=\"P5\"><measure number=\"1\"><attributes><staves>3</staves></attributes></measure></part></score-partwise>",
        "named.xml");
    // Two parts "Violin" beside one named "Violin 1": numbered 2 and 3, never a name another has.
    EXPECT_EQ(named.partNames, (std::vector<std::string>{"Violin 2", "Violin 3", "Vc.", "Violin 1", "P4", "Grand Piano"}));
    EXPECT_EQ(named.staffNames, (StaffNames{"Violin 2", "Violin 3", "Vc.", "Violin 1", "P4", "Grand Piano, staff 1", "Grand Piano, staff 2",
                                            "Grand Piano, staff 3"}));
    EXPECT_EQ(named.staffAbbreviations,
              (StaffNames{"Vln. 1", "Vln. 2", "Vc.", "", "", "Pno. I, staff 1", "Pno. I, staff 2", "Pno. I, staff 3"}));
}

// Durations, divisions, backups and forwards that cannot be are warned of, once per kind a
// few times and then counted, and never turned into wrong onsets.
TEST(MusicXml, NumbersThatCannotBeAreWarnedOfAndSkipped) {
    struct Case {
        std::string notes;
        std::vector<int32_t> positions;
        std::string warning;
    };
    const std::string one = Note(1, false, 2);  // a quarter at divisions 2
    const Case cases[] = {
        {one + Note(1, false, -5) + one, {0, 1024, 1024}, "staff 1 measure 1: a note of duration -5 is taken as none"},
        {one + Note(1, false, 0) + one, {0, 1024, 1024}, ""},
        {one + "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1000000000000</duration></note>" + one,
         {0, 1024, 1024}, "staff 1 measure 1: a note of duration 1000000000000 (500000000000 quarter notes) is taken as none"},
        {one + "<forward><duration>1000000000000</duration></forward>" + one, {0, 1024}, "measure 1: a forward of duration 1000000000000"},
        {one + "<forward><duration>x</duration></forward>" + one, {0, 1024}, "measure 1: a forward with the duration \"x\" is taken as none"},
        {one + "<backup><duration>9</duration></backup>" + one, {0, 0}, "measure 1: a backup of 9 goes past the measure's start; it stops there"},
        {one + "<attributes><divisions>0</divisions></attributes>" + one, {0, 1024}, "measure 1: <divisions>0</divisions> is left out; the divisions stay 2\n"},
        {one + "<attributes><divisions>4</divisions></attributes>" + one + one, {0, 1024, 1536}, ""},
        {"<note><pitch><step>C</step><octave>4</octave></pitch><duration>0.5</duration></note>" + one, {0, 256}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        const ImportedScore imported = ImportMusicXmlText(Partwise(c.notes), "n.xml");
        std::vector<int32_t> positions;
        for (int layer = 0; layer < standin::kLayers; ++layer)
            for (int32_t p : Positions(imported.score.At(1, 1, layer))) positions.push_back(p);
        EXPECT_EQ(positions, c.positions);
        if (c.warning.empty()) {
            EXPECT_TRUE(imported.warnings.empty()) << imported.warnings.front();
        } else {
            ASSERT_EQ(imported.warnings.size(), 1u);
            EXPECT_NE((imported.warnings[0] + "\n").find("n.xml: part P1 (Flute) " + c.warning), std::string::npos)
                << imported.warnings[0];
        }
    }
    std::string many;
    for (int k = 0; k < 1000; ++k) many += Note(1, false, -1);
    const ImportedScore repeated = ImportMusicXmlText(Partwise(many), "m.xml");
    ASSERT_EQ(repeated.warnings.size(), 4u);
    EXPECT_EQ(repeated.warnings[3], "m.xml: and 997 more like it: a note of negative duration is taken as none");
}

// A chord note without <voice> belongs to the chord of the note before it; a chord whose
// notes lie on two staves is one entry on each.
TEST(MusicXml, AChordKeepsItsVoiceAndEachStaffItsNotes) {
    const ImportedScore& voiced = Import("x2-Chord-WithoutVoice.xml");
    ASSERT_EQ(voiced.score.At(1, 1, 1).entries.size(), 2u);
    EXPECT_EQ(EntryNoteCount(voiced.score.At(1, 1, 1).entries[0]), 2);
    EXPECT_EQ(voiced.score.At(1, 1, 0).entries.size(), 1u);
    const ImportedScore& across = Import("x1-Chord-AcrossStaves.xml");
    EXPECT_EQ(EntryNoteCount(across.score.At(1, 1, 0).entries[1]), 2);  // E and G on staff 1
    EXPECT_EQ(Positions(across.score.At(2, 1, 0)), (std::vector<int32_t>{1024}));  // C on staff 2, with them
}

TEST(MusicXml, ReadsATimewiseScoreAsItsPartwiseTransformation) {
    const ImportedScore& timewise = Import("x6-Timewise.xml");
    EXPECT_EQ(timewise.parts, 2);
    ASSERT_EQ(timewise.score.staves, 2);
    EXPECT_EQ(Positions(timewise.score.At(1, 1, 0)), (std::vector<int32_t>{0, 2048}));
    EXPECT_EQ(Positions(timewise.score.At(2, 2, 0)), (std::vector<int32_t>{0, 2048}));  // divisions 2 carried into measure 2
}

TEST(MusicXml, RefusesWhatIsNoScore) {
    std::string bomb = "<score-partwise><part id=\"P1\"><measure><attributes><staves>32767</staves></attributes></measure>";
    for (int k = 0; k < 40; ++k) bomb += "<measure/>";
    EXPECT_EQ(ErrorOf([&] { ImportMusicXmlText(bomb + "</part></score-partwise>", "b.xml"); }),
              "b.xml: 32767 staves by 41 measures, more than 1000000 cells");
    EXPECT_EQ(ErrorOf([] { ImportMusicXmlText("<html/>", "h.xml"); }), "h.xml: not a MusicXML score (its root element is <html>)");
    EXPECT_EQ(ErrorOf([] { ImportMusicXmlText("<score-partwise>\n<part>\n</score-partwise>", "b.xml"); }).rfind("b.xml:3:", 0), 0u);
}

// The format comes from the content wherever it tells: a file's name only where it does not;
// an XML document of another kind is named by its root, not taken for broken MusicXML.
TEST(ScoreFormat, IsToldByTheContentAndOnlyThenByTheName) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        std::optional<ScoreFormat> format;  // none: refused with `message`
        const char* message;
    };
    const Case cases[] = {
        {"JSON under any name", " \n{\"staves\": 1}", "score.musicxml", ScoreFormat::kJson, ""},
        {"ZIP under any name", std::string("PK\x03\x04", 4) + "rest", "score.json", ScoreFormat::kCompressedMusicXml, ""},
        {"MusicXML past its declaration, comment and document type",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE score-partwise [<!ENTITY a \"b\">]>\n<score-partwise version=\"4.0\">",
         "s.txt", ScoreFormat::kMusicXml, ""},
        {"timewise MusicXML", "<score-timewise/>", "s", ScoreFormat::kMusicXml, ""},
        {"another XML format", "<?xml version=\"1.0\"?>\n<mei xmlns=\"http://www.music-encoding.org/ns/mei\"/>", "song.xml", std::nullopt,
         "song.xml: an XML document whose root element is <mei>, which quorla-sim does not read"},
        {"content that tells nothing, a known name", "garbage", "s.mxl", ScoreFormat::kCompressedMusicXml, ""},
        {"content that tells nothing, a .json name", "", "s.JSON", ScoreFormat::kJson, ""},
        {"content and name that tell nothing", "%PDF-1.7", "score.pdf", std::nullopt,
         "score.pdf: not a score quorla-sim reads: neither a JSON score, MusicXML nor compressed MusicXML (.mxl)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.format) {
            EXPECT_EQ(DetectScoreFormat(c.bytes, c.name), *c.format);
        } else {
            EXPECT_EQ(ErrorOf([&] { DetectScoreFormat(c.bytes, c.name); }).rfind(c.message, 0), 0u);
        }
    }
}

}  // namespace
