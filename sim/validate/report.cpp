/*
 * Turns each plug-in report into the validator's outputs: a text block per check, a summary line,
 * a JSON object that ReportFromJson reads back, JUnit XML grouped by level, and a trace of the
 * checks that did not pass. CountsAsFailed is the one rule every format uses to call a check
 * failed, so with strict a warning fails alike in the line, the tallies and the XML. Plug-in texts
 * pass through PrintableText for text and JSON, and through XmlEscaped for XML.
 */
#include "sim/validate/report.h"

#include "sim/common/printable_text.h"
#include "sim/common/xml_text.h"

namespace sim::validate {

bool CountsAsFailed(const Outcome& o, bool strict) {
    return o.verdict == Verdict::kFail || (strict && o.verdict == Verdict::kWarn);
}

const char* VerdictWord(const Outcome& o, bool strict) {
    return CountsAsFailed(o, strict) ? "FAIL" : o.verdict == Verdict::kWarn ? "WARN" : "PASS";
}

// Failures come first, then warnings, which are marked "warning: " only when failures precede
// them, so a lone warning reads as the finding itself; a note is shown only when nothing else was
// found. The first finding follows the name after ": ", and each further one goes on its own
// indented line. For example, one failure "x" and one warning "y" at level 2 give "FAIL level 2:
// name: x" and then "    warning: y".
std::string CheckLines(const CheckVerdict& c, bool strict) {
    const Outcome& o = c.outcome;
    std::vector<std::string> found = o.failures;
    for (const std::string& w : o.warnings) found.push_back((o.failures.empty() ? "" : "warning: ") + w);
    if (found.empty() && !o.notes.empty()) found.push_back(o.notes.front());
    std::string text = std::string(VerdictWord(o, strict)) + " level " + std::to_string(c.level) + ": " + PrintableText(c.name) +
                       (c.probe ? kProbeMark : "");
    for (size_t k = 0; k < found.size(); ++k) text += (k == 0 ? ": " : "\n    ") + PrintableText(found[k]);
    text += "\n";
    // The plug-in's printed lines are shown only for a check that warned or failed; a passing
    // check's output is dropped.
    if (o.verdict != Verdict::kPass && !o.output.empty()) {
        text += "    the plug-in printed:\n";
        for (const std::string& line : o.output) text += "      " + PrintableText(line) + "\n";
    }
    return text;
}

namespace {

struct Tally {
    int passed = 0, warned = 0, failed = 0;
};

// Under strict a warning is tallied as failed, not warned, so the three counts together always
// equal the number of checks.
Tally TallyOf(const PluginReport& r) {
    Tally t;
    for (const CheckVerdict& c : r.checks) {
        if (CountsAsFailed(c.outcome, r.strict)) ++t.failed;
        else if (c.outcome.verdict == Verdict::kWarn) ++t.warned;
        else ++t.passed;
    }
    return t;
}

nlohmann::json Texts(const std::vector<std::string>& texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& t : texts) list.push_back(PrintableText(t));
    return list;
}

// A missing or non-array field gives an empty list, and entries that are not strings are skipped.
std::vector<std::string> TextsOf(const nlohmann::json& list) {
    std::vector<std::string> texts;
    if (list.is_array())
        for (const nlohmann::json& t : list)
            if (t.is_string()) texts.push_back(t.get<std::string>());
    return texts;
}

}  // namespace

std::string SummaryLine(const PluginReport& r) {
    const Tally t = TallyOf(r);
    return std::to_string(t.passed) + " passed, " + std::to_string(t.warned) + " warned, " + std::to_string(t.failed) +
           " failed (" + std::to_string(r.checks.size()) + " of " + std::to_string(r.planned) + " planned checks)\n";
}

nlohmann::json PluginReportJson(const PluginReport& r) {
    const Tally t = TallyOf(r);
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckVerdict& c : r.checks) {
        // The detail is the first failure, else the first warning, else the first note, and it is
        // empty when all three lists are empty.
        const std::vector<std::string>& first =
            !c.outcome.failures.empty() ? c.outcome.failures : !c.outcome.warnings.empty() ? c.outcome.warnings : c.outcome.notes;
        std::string result = VerdictWord(c.outcome, r.strict);
        // Lowercases the verdict word letter by letter, which holds because VerdictWord returns
        // capitals only: "FAIL" becomes "fail".
        for (char& ch : result) ch = static_cast<char>(ch - 'A' + 'a');
        checks.push_back({{"level", c.level},
                          {"name", PrintableText(c.name)},
                          {"result", result},
                          {"detail", first.empty() ? "" : PrintableText(first.front())},
                          {"failures", Texts(c.outcome.failures)},
                          {"warnings", Texts(c.outcome.warnings)},
                          {"notes", Texts(c.outcome.notes)},
                          {"probe", c.probe},
                          {"output", Texts(c.outcome.output)}});
        if (!c.outcome.trace.empty()) checks.back()["trace"] = c.outcome.trace;  // the service calls, with --trace
    }
    return {{"plugin", PrintableText(r.plugin)}, {"seed", r.seed},         {"level", r.level},       {"strict", r.strict},
            {"planned", r.planned},              {"passed", t.passed},     {"warned", t.warned},     {"failed", t.failed},
            {"checks", checks}};
}

// Rebuilds a report from PluginReportJson's object. The tallies are not read, since they are
// recounted from the checks. Each verdict is derived from the lists: any failure gives kFail, else
// any warning gives kWarn, else kPass. Missing fields take zero, false or empty, and lacked and
// values, which the JSON does not hold, stay empty.
PluginReport ReportFromJson(const nlohmann::json& j) {
    PluginReport r;
    r.plugin = j.value("plugin", "");
    r.seed = j.value("seed", uint64_t{0});
    r.level = j.value("level", 0);
    r.strict = j.value("strict", false);
    r.planned = j.value("planned", 0);
    for (const nlohmann::json& c : j.value("checks", nlohmann::json::array())) {
        CheckVerdict v;
        v.level = c.value("level", 0);
        v.name = c.value("name", "");
        v.probe = c.value("probe", false);
        v.outcome.failures = TextsOf(c.value("failures", nlohmann::json()));
        v.outcome.warnings = TextsOf(c.value("warnings", nlohmann::json()));
        v.outcome.notes = TextsOf(c.value("notes", nlohmann::json()));
        v.outcome.output = TextsOf(c.value("output", nlohmann::json()));
        v.outcome.trace = c.value("trace", "");
        v.outcome.verdict = !v.outcome.failures.empty() ? Verdict::kFail
                            : !v.outcome.warnings.empty() ? Verdict::kWarn
                                                          : Verdict::kPass;
        r.checks.push_back(std::move(v));
    }
    return r;
}

std::string JunitText(const std::vector<PluginReport>& reports) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"quorla-sim validate\">\n";
    for (const PluginReport& r : reports)
        for (int level = 1; level <= 4; ++level) {
            std::string cases;
            int count = 0, failures = 0;
            for (const CheckVerdict& c : r.checks) {
                if (c.level != level) continue;
                ++count;
                cases += "    <testcase classname=\"level" + std::to_string(level) + "\" name=\"" + XmlEscaped(c.name) + "\"";
                std::string body;
                if (CountsAsFailed(c.outcome, r.strict)) {
                    ++failures;
                    // The message is the first failure, or the first warning when the check fails
                    // only by strict.
                    const std::string& first = !c.outcome.failures.empty() ? c.outcome.failures.front() : c.outcome.warnings.front();
                    body += "<failure message=\"" + XmlEscaped(first) + "\">";
                    for (const std::string& f : c.outcome.failures) body += XmlEscaped(f) + "\n";
                    for (const std::string& w : c.outcome.warnings) body += "warning: " + XmlEscaped(w) + "\n";
                    body += "</failure>";
                } else if (!c.outcome.warnings.empty()) {
                    body += "<system-out>";
                    for (const std::string& w : c.outcome.warnings) body += "warning: " + XmlEscaped(w) + "\n";
                    body += "</system-out>";
                } else if (c.probe) {
                    body += "<system-out>" + XmlEscaped(std::string("probe") + kProbeMark) + "\n";
                    for (const std::string& n : c.outcome.notes) body += XmlEscaped(n) + "\n";
                    body += "</system-out>";
                }
                // As in CheckLines, the plug-in's output goes in only when the check did not pass.
                if (!c.outcome.output.empty() && c.outcome.verdict != Verdict::kPass) {
                    body += "<system-err>";
                    for (const std::string& line : c.outcome.output) body += XmlEscaped(line) + "\n";
                    body += "</system-err>";
                }
                // A case with nothing to report is closed as an empty element.
                cases += body.empty() ? "/>\n" : ">" + body + "</testcase>\n";
            }
            // A level with no checks writes no suite at all.
            if (count == 0) continue;
            xml += "  <testsuite name=\"" + XmlEscaped(r.plugin) + ": level " + std::to_string(level) + "\" tests=\"" +
                   std::to_string(count) + "\" failures=\"" + std::to_string(failures) +
                   "\">\n    <properties><property name=\"seed\" value=\"" + std::to_string(r.seed) + "\"/></properties>\n" +
                   cases + "  </testsuite>\n";
        }
    return xml + "</testsuites>\n";
}

std::string TraceText(const std::vector<PluginReport>& reports) {
    std::string text;
    for (const PluginReport& r : reports)
        for (const CheckVerdict& c : r.checks) {
            // Only checks whose verdict is pass are skipped, so warnings appear here with or
            // without strict.
            if (c.outcome.verdict == Verdict::kPass) continue;
            text += "== " + PrintableText(r.plugin) + ": " + VerdictWord(c.outcome, r.strict) + " level " +
                    std::to_string(c.level) + ": " + PrintableText(c.name) + "\n";
            for (const std::string& f : c.outcome.failures) text += "-- " + PrintableText(f) + "\n";
            for (const std::string& w : c.outcome.warnings) text += "-- warning: " + PrintableText(w) + "\n";
            text += c.outcome.trace;
            // Ends the trace on a newline so that the next check's header starts on its own line.
            if (!c.outcome.trace.empty() && c.outcome.trace.back() != '\n') text += "\n";
        }
    return text;
}

}  // namespace sim::validate
