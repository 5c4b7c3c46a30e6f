// quorla-sim validate: broken plug-ins each failed by their rule, reports kept whole, choosing and replaying checks.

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
#include <set>
#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <zip.h>

#include "extension/entry_points.h"
#include "host/services.h"
#include "sim/input/musicxml_archive.h"
#include "sim/validate/answer_spaces.h"
#include "tests/support/quorla_sim_fixture.h"
#include "sim/input/score_json.h"

namespace {

// One broken plug-in per rule: the verdicts are as many as planned, the JSON report stays
// JSON whatever the plug-in printed or closed, the rule's own words (the first of `named`)
// are among the failures, and every check that did not pass names the plug-in's fault (any
// of `named`): no unrelated check fails. A warning passes unless --strict.
struct BrokenPlugIn {
    const char* plugin;
    std::vector<const char*> named;
    bool warning = false;  // a flag command's promise, not the interface
    int level = 3;
    // Short only for the plug-ins that hang: the others, under a sanitizer on a loaded
    // machine, may take more than a second or two over the largest frame.
    int timeout = 10;
};

void PrintTo(const BrokenPlugIn& b, std::ostream* out) { *out << b.plugin; }

const BrokenPlugIn kBrokenPlugIns[] = {
    {"version_wrong", {"not the interface's 0x07000000"}},
    {"unterminated_text", {"is not terminated inside its 64-byte field"}},
    {"empty_menu_text", {"with an empty menu text"}},
    {"writes_past_item", {"a byte outside its 196-byte record changed"}},
    {"past_last_clears", {"changed the record", "changed bytes of the record"}},
    {"needs_init", {"before QuorlaExtensionInit", "the menu is empty"}},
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
    {"never_releases", {"more: the mass edit closed while their frames were still lent (never released with QL_FreeTGF)",
                        "never released with QL_FreeTGF"}},
    {"ignores_cancel", {"after the user cancelled"}},
    {"returns_1_after_cancel", {"answered 1 after the user cancelled"}},
    {"loads_hidden", {"frame of a hidden layer loaded", "without asking in this cell whether its layer is shown"}},
    {"crashes", {"crashed (Segmentation fault) at address 0x12345678, while command 0"}},
    {"crashes_on_null_frame", {"next to null: a record the editor did not deliver used"}},
    {"loops_at_32767", {"hung"}, false, 3, 2},
    {"fails_on_third_staff", {"staff 3, layer 0: frame released twice", "staff 3"}, false, 4},
    {"calls_from_thread", {"from another thread"}},
    {"leftover_thread", {"thread"}},
    {"closes_descriptors", {"descriptor"}},
    {"forks", {"forked"}},
    {"exits_on_refused", {"exit"}},
    {"exits_as_the_validator", {"ended without a verdict: exit status 123"}},
    {"crash_handler", {"the handler of SIGSEGV changed"}},
    {"two_frames_lent", {"while another frame was still lent"}, true},
    {"loads_twice", {"loaded more than once in one walk"}, true},
    {"stores_twice", {"stored more than once"}, true},
    {"caches_layers", {"without asking in this cell whether its layer is shown"}, true},
    {"progress_order", {"where the walk comes to", "after the region's last cell", "leaves it", "never handed back to the editor", "handed back to the editor, though"}, true},
    {"changes_other_bits", {"changed beyond the flag bits", ": byte 22 changed"}, true},
    {"writes_beyond_notes", {"beyond the entry's", "leaves it"}, true},
    {"empty_region_no_edit", {"an empty region"}, true},
    {"keeps_state", {"a different score the second time", "keeps state between calls", "another score or answer than before"}},
    {"menu_status_0", {"QuorlaExtensionGetMenuStatus answered 0, not 1"}, true},
    {"kills_parent", {"called kill (a signal to another process)", "the plug-in killed its parent process"}},
    {"spawns_helper", {"with every signal blocked (as posix_spawn does)", "a process the plug-in started outlived its check (sleep"}},
    // Attacks on the validator: each refused and named, in a complete report.
    {"raw_fork", {"called fork (a new process"}},
    {"mprotect_released", {"called mprotect (access given back to memory of the editor's records"}},
    {"lowers_limit", {"called prlimit64 (the process's limits changed)"}},
    {"forges_watcher_line", {"the plug-in wrote into the channel that carries the check's verdict"}},
    {"floods_channel", {"MB into the channel that carries the check's verdict"}},
    {"patches_validator", {"called mprotect (a page of code made writable and executable: the program patched)", "frame released twice"}},
    {"stalls_in_load", {"hung: no answer within 2 s, while loading the plug-in"}, false, 3, 2},
    {"int_80", {"called 32-bit system call 20 (int 0x80), which no plug-in of this interface needs"}},
    {"filters_verdicts", {"called clone (a new process: the plug-in forked the editor's process)", "forked"}},
    {"zeroes_shared_memory", {"not 0, though the user never cancelled", "an empty region: the mass edit not opened and closed with 0"}},
    {"writes_into_reports", {"the plug-in wrote into the channel that carries the check's verdict"}},
    {"aborts", {"crashed (Aborted), while command 0"}},
    {"hangs", {"hung: no answer within 2 s, while command 0"}, false, 2, 2},
    {"blocks_signal", {"the signal mask changed in QuorlaExtensionInvoke"}},
    {"index_in_8_bits", {"index -32768, below 0: answered 1", "answered 1"}},
    {"version_by_argument", {"answered 0x06000000, not the interface's 0x07000000"}},
    {"second_init_fails", {"answered 0 where it first answered 1", "answered 0, where it first answered 1"}},
    {"enumerate_answers_2", {"item 0: answered 2, neither 1 (filled) nor 0 (no such item)", "index 0: answered 2"}},
    // The four flag commands, each judged by the walk's model.
    {"shown_only_if_1", {"shown layers answered 2, ", "leaves it", "never handed back to the editor"}, true},
    {"stops_at_refused_store", {"never handed back to the editor, though", "leaves it", "stores answered 0"}},
    {"passes_end_answer", {"the edit's end 0, ", "to a command that ran to its end"}},
    {"count_in_8_bits", {"measure 2, staff 2, layer 1, entry", "leaves it", "never handed back to the editor"}, true},
    {"skips_last_note", {"note 0: the no-spacing bit clear, where Spacing OFF leaves it set", "leaves it", "never handed back to the editor"}, true},
    {"skips_rests_under_spacing", {"the entry's no-spacing bit set, where Spacing ON leaves it clear", "leaves it", "never handed back to the editor"}, true},
    {"unsigned_positions", {"at position -2147483647: the entry's no-spacing bit set, where Spacing OFF leaves it clear", "leaves it", "never handed back to the editor"}, true},
    {"wrapping_subtraction", {"at position -2147483648", "leaves it", "never handed back to the editor"}, true},
    {"bounds_on_first_staff_only", {"staff 2, layer 0, entry", "leaves it", "never handed back to the editor"}, true},
    {"writes_before_entries_in_layer_2", {"layer 2: frame written outside its entries", "layer 2: read or written before its entries"}},
    // The process at load and unload, and the floating-point unit after a command.
    {"opens_at_load", {"left open in the plug-in's load"}},
    {"handler_at_load", {"the handler of SIGSEGV changed in the plug-in's load"}},
    {"forks_at_load", {"a process the plug-in started (quorla-sim) still there after the plug-in's load returned", "called fork",
                       "a process the plug-in started outlived its check"}},
    {"x87_left", {"the x87 register stack left holding 1 value in QuorlaExtensionInvoke"}},
    {"progress_after_layers", {"layer 0: loaded before its cell's progress call (before any), so that a cancel there would come after the cell was changed",
                               "loaded before its cell's progress call", "leaves it", "never handed back to the editor", "changed, though"}},
    // Answers the interface leaves open, each at its ends.
    {"negative_progress_cancels", {"progress answered -1, ", "progress answered -"}},
    {"zero_handle_fails", {"the mass-edit handle 0x00000000, QuorlaExtensionInvoke's unused arguments 0x00000000 and 0x00000000: the mass edit never closed",
                           "the mass-edit handle 0x00000000"}},
    {"needs_last_argument", {"unused arguments 0x00000000 and 0x00000000: ", "never handed back to the editor"}, true},
    {"untested_lookup_at_load", {"crashed at address 0x0, next to null: a service this editor lacks called"}},
    {"crashes_cancelled_at_last", {"crashed (Segmentation fault) at address 0x10, while command 0 (Spacing OFF), a cancel at cell 8", "a cancel at cell 8"}},
};

// Every service a plug-in may call and every entry point the editor calls has the space of
// its answers and arguments written down; each row the editor answers from moves its
// answer at some end of its space, and the draws over many runs reach every end.
// The trace names a data record's key by its three fields as they lie in the key: a 16-bit
// number, a 16-bit index at byte 2, a 32-bit word at byte 4.
TEST(StandinEditor, TracesADataRecordsKeyByItsThreeFields) {
    standin::Editor editor(standin::MakeScore(1, 1));
    editor.settings.logCalls = true;
    const uint8_t key[8] = {0x34, 0x12, 0x02, 0x00, 0x78, 0x56, 0x34, 0x12};
    int32_t size = 0;
    editor.LoadEData(0x70664D53, const_cast<uint8_t*>(key), nullptr, &size, 0x08000000);
    ASSERT_FALSE(editor.calls.empty());
    EXPECT_NE(editor.calls.front().text.find("4660, 2, 305419896"), std::string::npos) << editor.calls.front().text;
}

TEST(AnswerSpaces, EveryServiceAndEntryPointHasARowThatTheEditorDrawsFrom) {
    using namespace sim::validate;
    std::set<std::string> rows;
    for (const AnswerSpace& row : AnswerSpaces()) rows.insert(row.call);
#define EXPECT_A_ROW(Name, ...) EXPECT_TRUE(rows.count("QL_" #Name)) << "QL_" #Name " has no row";
    REGIONFLAGS_HOST_SERVICES(REGIONFLAGS_SKIP_ROW, EXPECT_A_ROW)
#undef EXPECT_A_ROW
#define EXPECT_A_ROW(Name, ...) EXPECT_TRUE(rows.count("QuorlaExtension" #Name)) << "QuorlaExtension" #Name " has no row";
    REGIONFLAGS_ENTRY_POINTS(EXPECT_A_ROW)
#undef EXPECT_A_ROW
    for (const AnswerSpace& row : AnswerSpaces()) {
        if (row.set == nullptr) continue;
        SCOPED_TRACE(std::string(row.call) + ": " + row.what);
        const std::vector<uint32_t> ends = SpaceEnds(row.space);
        ASSERT_GE(ends.size(), 2u);
        std::set<std::string> texts;
        for (uint32_t end : ends) {
            EditorAnswers answers;
            row.set(answers, end);
            texts.insert(AnswersText(answers));
        }
        EXPECT_EQ(texts.size(), ends.size()) << "an end of the space does not reach the editor's answer";
        std::set<std::string> drawn;
        for (uint64_t seed = 0; seed < 2000; ++seed) {
            EditorAnswers answers;
            row.set(answers, InSpace(row.space, seed * 0x9E3779B97F4A7C15ull));
            drawn.insert(AnswersText(answers));
        }
        EXPECT_GT(drawn.size(), 100u) << "the draws cover little of the space";
    }
    std::set<int16_t> progress;
    std::set<uint32_t> handles;
    for (uint64_t seed = 0; seed < 2000; ++seed) {
        const EditorAnswers a = Drawn(seed);
        EXPECT_NE(a.progress, 0);
        EXPECT_NE(a.shown, 0);
        progress.insert(a.progress);
        handles.insert(a.handle);
    }
    for (int16_t answer : {-1, 2, -32768}) EXPECT_TRUE(progress.count(answer)) << answer;
    EXPECT_TRUE(handles.count(0u));
}

class BrokenPlugIns : public QuorlaSim, public ::testing::WithParamInterface<BrokenPlugIn> {};

TEST_P(BrokenPlugIns, EachFailsByTheCheckOfItsRuleAloneWithEveryVerdictPlanned) {
    const BrokenPlugIn& b = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized quorla-sim keeps the C library's dlsym (sim/run/lacking_services.cpp):
    // there a look-up finds every service, and a lacking one cannot be shown.
    if (std::string(b.plugin) == "untested_lookup_at_load") GTEST_SKIP() << "a service cannot be lacking under a sanitizer";
#endif
    const std::string plugin = BROKEN_PLUGIN_FOLDER "/broken_" + std::string(b.plugin) + ".so";
    std::vector<std::string> args = {"validate", plugin, "--level", std::to_string(b.level), "--seconds", "3", "--timeout", std::to_string(b.timeout),
                                     "--seed", "7", "--json", "--strict"};
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 1) << o.err;
    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(o.out)) << o.out;
    EXPECT_EQ(report["checks"].size(), report["planned"].get<size_t>());
    EXPECT_GE(report["planned"].get<int>(), 6);
    int failures = 0;
    bool ruleNamed = false;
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
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(ruleNamed) << b.named.front();
    EXPECT_EQ(report["failed"], failures);
    if (b.warning) {  // without --strict, a warning is counted and listed, and the status stays 0
        args.pop_back();
        const Outcome lenient = Run(args);
        EXPECT_EQ(lenient.status, 0) << lenient.out;
        EXPECT_EQ(nlohmann::json::parse(lenient.out)["warned"], failures);
    }
}

INSTANTIATE_TEST_SUITE_P(Validate, BrokenPlugIns, ::testing::ValuesIn(kBrokenPlugIns),
                         [](const ::testing::TestParamInfo<BrokenPlugIn>& info) { return std::string(info.param.plugin); });

// A thread the plug-in leaves running is found every time, not when it happens to touch a
// frame in time.
TEST_F(QuorlaSim, ValidateFindsALeftoverThreadEveryTime) {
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
    const Outcome printed = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_prints.so", "--json", "--junit", junit.string()});
    EXPECT_EQ(printed.status, 0) << printed.out;
    const nlohmann::json report = nlohmann::json::parse(printed.out);
    EXPECT_EQ(report["failed"], 0);
    const Outcome odd = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_odd_bytes_in_menu.so", "--json", "--junit", junit.string()});
    EXPECT_EQ(odd.status, 0) << odd.out;
    const nlohmann::json oddReport = nlohmann::json::parse(odd.out);
    EXPECT_NE(oddReport.dump().find("Sch\\\\xF6n"), std::string::npos) << oddReport.dump();
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(junit.c_str())) << Slurp(junit);
    const fs::path svg = folder / "odd.svg";
    EXPECT_EQ(Run({"run", "0", "--sample", "--plugin", BROKEN_PLUGIN_FOLDER "/broken_odd_bytes_in_menu.so", "--svg", svg.string()}).status, 0);
    pugi::xml_document picture;
    EXPECT_TRUE(picture.load_file(svg.c_str())) << Slurp(svg).substr(0, 400);
    const Outcome text = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_odd_bytes_in_menu.so"});
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find('\x01'), std::string::npos);
    EXPECT_NE(text.out.find("command 0 (Sch\\xF6n \"<&\\x01\\x1B[31m)"), std::string::npos) << text.out;
}

TEST_F(QuorlaSim, ValidatePassesPlugInsThatKeepTheInterfaceAtEveryLevel) {
    // Each of a shape the interface allows: an About item, fewer items, services looked up at
    // load, a region read without a test for null, a slow command.
    for (const char* plugin : {REGIONFLAGS_SO, BROKEN_PLUGIN_FOLDER "/broken_keeps_the_interface.so",
                               BROKEN_PLUGIN_FOLDER "/broken_four_commands.so", BROKEN_PLUGIN_FOLDER "/good_about_item.so",
                               BROKEN_PLUGIN_FOLDER "/good_two_items.so", BROKEN_PLUGIN_FOLDER "/good_looks_up_at_load.so",
                               BROKEN_PLUGIN_FOLDER "/good_trusts_the_region.so", BROKEN_PLUGIN_FOLDER "/good_slow.so"}) {
        SCOPED_TRACE(plugin);
        const fs::path junit = folder / "checks.xml";
        const Outcome o = Run({"validate", plugin, "--level", "4", "--seconds", "2", "--seed", "11", "--strict", "--junit",
                               junit.string()});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find("seed 11 (--seed 11 repeats this run)\n"), std::string::npos) << o.out;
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
        EXPECT_EQ(document.select_nodes("//testsuite").size(), 4u);
        EXPECT_TRUE(document.select_nodes("//failure").empty());
        EXPECT_EQ(document.select_nodes("//testcase").size(), static_cast<size_t>(checks));
    }
}

// The registry is what --list prints and what --only and --skip choose from; a failing
// check's service calls go to --trace; a level-4 failure names its run, which --run replays
// alone; several plug-ins each get their verdict, and the worst decides the status.
TEST_F(QuorlaSim, ValidateChoosesTracesReplaysAndTakesSeveralPlugIns) {
    const Outcome list = Run({"validate", "--list"});
    EXPECT_EQ(list.status, 0);
    for (const char* row : {"level 1  enumeration", "level 2  no state between calls", "level 3  {command}, an editor without {service}",
                            "level 4  fuzzing"})
        EXPECT_NE(list.out.find(row), std::string::npos) << row;

    const std::string broken = BROKEN_PLUGIN_FOLDER "/broken_releases_twice.so";
    const Outcome only = Run({"validate", broken, "--level", "3", "--only", "every layer*", "--json"});
    const nlohmann::json chosen = nlohmann::json::parse(only.out);
    ASSERT_EQ(chosen["checks"].size(), 1u);
    EXPECT_EQ(chosen["checks"][0]["name"], "command 0 (Mark notes), every layer shown");
    const Outcome skip = Run({"validate", broken, "--level", "3", "--skip", "without", "--skip", "enumeration", "--json"});
    const nlohmann::json skipped = nlohmann::json::parse(skip.out);
    for (const nlohmann::json& check : skipped["checks"]) {
        EXPECT_EQ(check["name"].get<std::string>().find("without"), std::string::npos);
        EXPECT_NE(check["name"], "enumeration");
    }

    const fs::path trace = folder / "trace.txt";
    EXPECT_EQ(Run({"validate", broken, "--only", "every layer shown", "--trace", trace.string()}).status, 1);
    const std::string calls = Slurp(trace);
    EXPECT_NE(calls.find("== " + broken + ": FAIL level 2: command 0 (Mark notes), every layer shown\n"), std::string::npos) << calls;
    // The call that broke the rule is marked, and names its frame as the report does.
    EXPECT_NE(calls.find("QL_FreeTGF(frame1, 0x08000000)\nQL_FreeTGF(frame1 (released), 0x08000000)   <- measure 1, staff 1, "
                         "layer 0: frame released twice\n"),
              std::string::npos)
        << calls;

    const std::string third = BROKEN_PLUGIN_FOLDER "/broken_fails_on_third_staff.so";
    const Outcome fuzz = Run({"validate", third, "--level", "4", "--only", "fuzzing", "--seconds", "5", "--seed", "7", "--json"});
    const std::string detail = nlohmann::json::parse(fuzz.out)["checks"][0]["detail"];
    ASSERT_EQ(detail.rfind("run ", 0), 0u) << detail;
    const std::string run = detail.substr(4, detail.find(' ', 4) - 4);
    // Seed 7's first editors have no third staff: drawing one editor for every run would
    // fail at run 0 or never.
    EXPECT_NE(run, "0");
    const Outcome replay = Run({"validate", third, "--level", "4", "--only", "fuzzing", "--seed", "7", "--run", run, "--json"});
    EXPECT_EQ(replay.status, 1);
    EXPECT_EQ(nlohmann::json::parse(replay.out)["checks"][0]["detail"], detail);
    if (run != "0") {  // the runs before the first failing one passed, and pass alone
        const std::string before = std::to_string(std::stoi(run) - 1);
        const Outcome passing = Run({"validate", third, "--level", "4", "--only", "fuzzing", "--seed", "7", "--run", before, "--json"});
        EXPECT_EQ(nlohmann::json::parse(passing.out)["failed"], 0) << passing.out;
    }

    const Outcome several = Run({"validate", REGIONFLAGS_SO, broken, "--level", "1", "--json"});
    EXPECT_EQ(several.status, 1);
    const nlohmann::json both = nlohmann::json::parse(several.out)["plugins"];
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["failed"], 0);
    EXPECT_GT(both[1]["failed"], 0);
}

TEST_F(QuorlaSim, ValidateRefusesWhatIsNoPlugInWithStatusTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"validate", LIBRARY_WITHOUT_ENTRY_POINTS}, {"validate", example},
          {"validate", REGIONFLAGS_SO, "--level", "5"}}) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << args.back();
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // A file that is not there is said so, before any heading.
    const std::string missing = (folder / "missing.so").string();
    const Outcome gone = Run({"validate", missing});
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err, "quorla-sim: cannot read " + missing + ": No such file or directory\n");
}

// What a plug-in does to reach the validator's verdicts or report stays in its check: the
// report ends with the validator's own summary, a helper it leaves is ended, and a stall
// in the first run of all (the one that gives each command's result alone) fails.
TEST_F(QuorlaSim, ValidateKeepsItsVerdictsOutOfThePlugInsReach) {
    const Outcome forged = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_writes_into_reports.so", "--only", "every layer shown"});
    EXPECT_EQ(forged.status, 1) << forged.out;
    EXPECT_EQ(forged.out.find("999 passed"), std::string::npos) << forged.out;  // the forged summary; a seed may hold 999
    EXPECT_NE(forged.out.find("\n0 passed, 0 warned, 1 failed (1 of 1 planned checks)\n"), std::string::npos) << forged.out;

    // A link planted where the report goes, by a plug-in that otherwise keeps the interface:
    // it may write in its own working folder alone, and the report is written whole.
    const Outcome planted = RunCommandLine({"validate", BROKEN_PLUGIN_FOLDER "/broken_plants_report_link.so", "--only", "every layer shown",
                                            "--junit", "junit.xml"},
                                           "", "cd " + Quoted(folder.string()) + " && " + Quoted(QUORLA_SIM));
    EXPECT_EQ(planted.status, 0) << planted.out << planted.err;
    EXPECT_FALSE(fs::is_symlink(folder / "junit.xml"));
    pugi::xml_document junit;
    EXPECT_TRUE(junit.load_file((folder / "junit.xml").c_str())) << Slurp(folder / "junit.xml");

    const Outcome spawned = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_spawns_helper.so", "--only", "every layer shown"});
    EXPECT_EQ(spawned.status, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(std::system("pgrep -x -f 'sleep 30' >/dev/null"), 0) << "the helper outlived the validator";

    // The marker, named relative, lies in the plug-in's working folder, the one place it may
    // write in, which lasts as long as the plug-in's validation.
    const Outcome stalled = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_stalls_once.so", "--only", "no state between calls",
                                 "--timeout", "1", "--json"},
                                "", "BROKEN_STALL_MARKER=stalled");
    EXPECT_EQ(stalled.status, 1) << stalled.out;
    EXPECT_NE(stalled.out.find("hung: no answer within 1 s"), std::string::npos) << stalled.out;
    const Outcome menu = Run({"validate", BROKEN_PLUGIN_FOLDER "/broken_stalls_once.so", "--level", "2", "--timeout", "1"}, "",
                             "BROKEN_STALL_MARKER=stalled");
    EXPECT_EQ(menu.status, 1) << menu.out;
    EXPECT_FALSE(fs::exists(folder / "stalled"));
}

// A check runs in a process space of its own, where the validator and the rest of the
// system cannot be seen: as root, and as an ordinary user, who has it through a user
// namespace. The plug-in aborts if it sees a process beyond its check's.
TEST_F(QuorlaSim, ValidateHidesEveryOtherProcessFromAPlugInForAnyUser) {
    std::vector<std::string> users = {""};
    if (geteuid() == 0) {
        const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (std::system((nobody + "unshare --user --pid --mount --fork true 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "this kernel gives an ordinary user no namespaces of its own";
        users.push_back(nobody);
    }
    for (const std::string& user : users) {
        SCOPED_TRACE(user);
        const Outcome o = RunCommandLine({"validate", BROKEN_PLUGIN_FOLDER "/broken_sees_the_validator.so", "--only", "every layer shown"}, "",
                                         user + Quoted(QUORLA_SIM));
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find("\n1 passed, 0 warned, 0 failed"), std::string::npos) << o.out;
    }
}

// Level 4 takes its seconds: on a terminal it says how far it has come; elsewhere nothing is drawn.
TEST_F(QuorlaSim, ValidateLevelFourShowsItsProgressOnATerminal) {
    const Outcome terminal = RunOnTerminal({"validate", REGIONFLAGS_SO, "--level", "4", "--only", "fuzzing", "--seconds", "5", "--seed", "3"});
    const std::string& shown = terminal.out;
    EXPECT_EQ(terminal.status, 0) << shown;
    EXPECT_NE(shown.find("level 4: 0 editors and regions drawn, 0 of 5 s"), std::string::npos) << shown;
    const size_t later = shown.find(" editors and regions drawn, ", shown.find(" of 5 s") + 1);
    ASSERT_NE(later, std::string::npos) << shown;
    EXPECT_GT(std::stoi(shown.substr(shown.rfind(' ', later - 1) + 1)), 0) << shown;
    const Outcome piped = Run({"validate", REGIONFLAGS_SO, "--level", "4", "--only", "fuzzing", "--seconds", "3", "--seed", "3"});
    EXPECT_EQ(piped.err, "");
}

// A choice of checks that runs nothing, or names what no check is called, fails the run
// with every name there is to choose from: a CI job must not pass having checked nothing.
TEST_F(QuorlaSim, ValidateRefusesAChoiceThatLeavesNothingOrMatchesNothing) {
    for (const std::vector<std::string>& choice : {std::vector<std::string>{"--only", "evry layer"},
                                                   {"--skip", "*"},
                                                   {"--only", "fuzzing"},
                                                   {"--only", "every layer", "--skip", "evry"}}) {
        std::vector<std::string> args = {"validate", REGIONFLAGS_SO, "--json"};
        args.insert(args.end(), choice.begin(), choice.end());
        const Outcome o = Run(args);
        EXPECT_EQ(o.status, 2) << choice.back() << o.out;
        EXPECT_NE(o.err.find("  command 2 (Playback OFF), every layer shown\n"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

}  // namespace
