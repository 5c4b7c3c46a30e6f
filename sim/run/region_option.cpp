#include "sim/run/region_option.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "sim/common/did_you_mean.h"
#include "sim/common/input_error.h"

namespace sim {
namespace {

// One end of a region as written: a measure, and where a staff is named, the staff and position.
struct End {
    std::string measure;
    std::string staff;     // empty: every staff
    std::string position;  // empty: the measure whole
    bool quoted = false;   // the staff written in quotes: a name, even one of digits
};

bool IsNumber(const std::string& text, bool sign) {
    const size_t start = sign && !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// "5", "m12", "3:1", "3:\"Violin II\"@256": an end, or nothing where it is none.
std::optional<End> ReadEnd(const std::string& text) {
    End end;
    const size_t colon = text.find(':');
    end.measure = text.substr(0, colon);
    // mNUMBER takes what a score prints (12a too), but never a space: "m40 to m52" is no end.
    if (end.measure.empty() || !(IsNumber(end.measure, false) || (end.measure[0] == 'm' && end.measure.size() > 1)) ||
        end.measure.find(' ') != std::string::npos)
        return std::nullopt;
    if (colon == std::string::npos) return end;
    std::string rest = text.substr(colon + 1);
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        end.staff = rest.substr(1, close - 1);
        end.quoted = true;
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest[0] != '@') return std::nullopt;
    } else {
        const size_t at = rest.rfind('@');
        end.staff = rest.substr(0, at);
        rest = at == std::string::npos ? "" : rest.substr(at);
    }
    if (end.staff.empty()) return std::nullopt;
    if (!rest.empty()) {
        end.position = rest.substr(1);
        if (!IsNumber(end.position, true)) return std::nullopt;
    }
    return end;
}

struct Ends {
    End first, last;
};

// The two ends of a region in the written forms: the '-' between them the first at which
// both sides read as ends of one kind (a name or a position may hold a '-' of its own); no
// '-' at all is one measure.
std::optional<Ends> ReadEnds(const std::string& text) {
    for (size_t dash = text.find('-'); dash != std::string::npos; dash = text.find('-', dash + 1)) {
        const std::optional<End> first = ReadEnd(text.substr(0, dash));
        const std::optional<End> last = first ? ReadEnd(text.substr(dash + 1)) : std::nullopt;
        if (last && first->staff.empty() == last->staff.empty()) return Ends{*first, *last};
    }
    if (text.find(':') == std::string::npos)
        if (const std::optional<End> one = ReadEnd(text)) return Ends{*one, *one};
    return std::nullopt;
}

bool IsMeasure(const std::string& word) { return IsNumber(word, false) || (word.size() > 1 && word[0] == 'm' && IsNumber(word.substr(1), false)); }

// Every '..', en dash and em dash between measures read as '-', outside quotes.
std::string DashesAsHyphens(const std::string& text) {
    std::string plain;
    bool quoted = false;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '"') quoted = !quoted;
        if (!quoted && text.compare(k, 2, "..") == 0) plain += '-', k += 1;
        else if (!quoted && (text.compare(k, 3, "\xE2\x80\x93") == 0 || text.compare(k, 3, "\xE2\x80\x94") == 0)) plain += '-', k += 2;
        else plain += text[k];
    }
    return plain;
}

// One staff over a range of measures, as musicians write it, in the form with both ends:
// 40-52:Viola and Viola:40-52 are 40:Viola-52:Viola.
std::optional<Ends> ReadOneStaffRange(const std::string& text) {
    auto range = [&](const std::string& measures, const std::string& staff) -> std::optional<Ends> {
        const size_t dash = measures.find('-');
        if (dash == std::string::npos || staff.empty()) return std::nullopt;
        const std::string from = measures.substr(0, dash), to = measures.substr(dash + 1);
        if (!IsMeasure(from) || !IsMeasure(to)) return std::nullopt;
        const std::optional<End> end = ReadEnd("1:" + staff);
        if (!end || !end->position.empty()) return std::nullopt;
        Ends ends{*end, *end};
        ends.first.measure = from;
        ends.last.measure = to;
        return ends;
    };
    const size_t first = text.find(':'), last = text.rfind(':');
    if (first == std::string::npos) return std::nullopt;
    if (std::optional<Ends> ends = range(text.substr(0, first), text.substr(first + 1))) return ends;  // 40-52:Viola
    if (IsNumber(text.substr(0, last), false)) return std::nullopt;  // 3:1-5 is a mistake, not staff 3
    return range(text.substr(last + 1), text.substr(0, last));  // Viola:40-52
}

// The region a text that fits no form most likely meant, in the plainest form, with the
// user's own measures and names: "40 to 52" is 40-52, "bars 40-52 viola" 40:Viola-52:Viola.
std::string LikelyMeant(const std::string& text, const StaffNames& staffNames) {
    std::vector<std::string> measures;
    std::string name;
    std::string word;
    auto take = [&] {
        const std::string lower = Lowercase(word);
        if (IsMeasure(word) && name.empty()) measures.push_back(word);  // a number after a name is the name's
        else if (!word.empty() && lower != "to" && lower != "from" && lower != "bar" && lower != "bars" && lower != "measure" &&
                 lower != "measures" && lower != "of" && lower != "in" && lower != "and")
            name += (name.empty() ? "" : " ") + word;
        word.clear();
    };
    for (const char c : DashesAsHyphens(text))
        if (c == ' ' || c == '-' || c == ':' || c == ',' || c == '"') take();
        else word += c;
    take();
    if (measures.empty() || measures.size() > 2) return "";
    if (!name.empty()) {
        const std::string nearest = Nearest(name, staffNames);
        if (!nearest.empty()) name = nearest;
        if (name.find_first_of(" -@:") != std::string::npos || IsNumber(name, false)) name = "\"" + name + "\"";
        return measures.front() + ":" + name + "-" + measures.back() + ":" + name;
    }
    return measures.size() == 1 ? measures.front() : measures.front() + "-" + measures.back();
}

// The staves a word names, as (first, last) ranges, without regard to case (and for an
// abbreviation, to its stops): a staff named so, or a part named so, its staves those whose
// names tell its staves apart (StaffOfPart), from its first on. More than one range: the
// word is ambiguous.
std::vector<std::pair<int, int>> RangesNamed(const std::string& word, const StaffNames& known, bool abbreviated) {
    auto plain = [&](std::string text) {
        text = Lowercase(text);
        if (abbreviated) text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
        return text;
    };
    const std::string wanted = plain(word);
    std::vector<std::pair<int, int>> named;
    if (wanted.empty()) return named;
    int next = 0;  // the place in its part the next staff would have to continue the last range
    for (size_t k = 0; k < known.size(); ++k) {
        const std::string name = plain(known[k]);
        const int staff = static_cast<int>(k) + 1;
        const int place = name.size() > wanted.size() + 2 && name.compare(0, wanted.size() + 2, wanted + ", ") == 0
                              ? StaffOfPart(name.substr(wanted.size() + 2))
                              : 0;
        if (name == wanted) {
            named.emplace_back(staff, staff);
            next = 0;
        } else if (place == 1) {  // a part's first staff opens its range
            named.emplace_back(staff, staff);
            next = 2;
        } else if (place > 1 && place == next && named.back().second == staff - 1) {
            named.back().second = staff;
            ++next;
        } else {
            next = 0;
        }
    }
    return named;
}

}  // namespace

standin::Selection ParseRegion(const std::string& text, const standin::Score& score, const std::vector<std::string>& measureNumbers,
                               const StaffNames& staffNames, const StaffNames& abbreviations) {
    const std::string said = "--region " + text + ": ";
    std::optional<Ends> ends = ReadEnds(text);
    if (!ends) ends = ReadEnds(DashesAsHyphens(text));
    if (!ends) ends = ReadOneStaffRange(DashesAsHyphens(text));
    if (!ends) {
        const std::string meant = LikelyMeant(text, staffNames);
        throw InputError(said + (meant.empty() ? "" : "did you mean " + meant + "? ") + "Expected one of " + kRegionForms);
    }
    const End& first = ends->first;
    const End& last = ends->last;

    auto number = [&](const std::string& digits) {
        const size_t sign = digits[0] == '-' ? 1 : 0;
        if (digits.size() - sign > 10) throw InputError(said + digits + " is too large");
        return std::stoll(digits);
    };
    // A measure by its count, or mNUMBER by the number the score prints on it.
    auto measure = [&](const std::string& word) -> long long {
        if (word[0] != 'm') return number(word);
        const std::string printed = word.substr(1);
        for (int k = 1; k <= score.measures; ++k) {
            const std::string shown = static_cast<size_t>(k) <= measureNumbers.size() ? measureNumbers[static_cast<size_t>(k - 1)] : std::to_string(k);
            if (shown == printed) return k;
        }
        throw InputError(said + "no measure is printed " + printed +
                         (measureNumbers.empty() ? " (the score numbers its measures 1 to " + std::to_string(score.measures) + ")"
                                                 : " (the score prints " + measureNumbers.front() + " to " + measureNumbers.back() + ")"));
    };
    // A staff by its number, its name, or its part's name (the part's first or last staff),
    // else by the abbreviation printed on later systems ("Vla.", the stop optional).
    auto staff = [&](const End& end, bool start) -> long long {
        const std::string& word = end.staff;
        if (word.empty()) return start ? 1 : score.staves;
        if (IsNumber(word, false) && !end.quoted) return number(word);
        for (const StaffNames* known : {&staffNames, &abbreviations}) {
            const bool abbreviated = known == &abbreviations;
            const std::vector<std::pair<int, int>> named = RangesNamed(word, *known, abbreviated);
            if (named.size() == 1) return start ? named.front().first : named.front().second;
            if (named.size() > 1) {
                std::string listed;
                for (const auto& [first, last] : named)
                    listed += (listed.empty() ? "" : ", ") + StavesText(first, last, staffNames);
                throw InputError(said + "\"" + word + "\" names more than one " + (abbreviated ? "part or staff by its abbreviation" : "part or staff") +
                                 ": " + listed + "; give the staff's number");
            }
        }
        if (staffNames.empty()) throw InputError(said + "no staff is named \"" + word + "\": this score names none; give its number");
        std::vector<std::string> names = staffNames;
        for (const std::string& name : staffNames)
            if (const size_t comma = name.find(", "); comma != std::string::npos) names.push_back(name.substr(0, comma));
        const std::string nearest = Nearest(word, names);
        std::string listed;
        for (size_t k = 0; k < staffNames.size(); ++k) listed += (k == 0 ? "" : ", ") + StaffName(static_cast<int>(k) + 1, staffNames);
        throw InputError(said + "no staff is named \"" + word + "\"" + (nearest.empty() ? "." : "; did you mean \"" + nearest + "\"?") +
                         " The staves: " + listed);
    };
    auto within = [&](const char* what, long long value, int highest) {
        if (value < 1 || value > highest)
            throw InputError(said + what + " " + std::to_string(value) + " is outside the score (1 to " + std::to_string(highest) + ")");
    };
    const long long startMeasure = measure(first.measure), startStaff = staff(first, true);
    const long long endMeasure = measure(last.measure), endStaff = staff(last, false);
    within("measure", std::min(startMeasure, 99999LL), score.measures);
    within("staff", std::min(startStaff, 99999LL), score.staves);
    within("measure", std::min(endMeasure, 99999LL), score.measures);
    within("staff", std::min(endStaff, 99999LL), score.staves);
    auto position = [&](const std::string& written, int32_t whole) -> int32_t {
        if (written.empty()) return whole;
        const long long value = number(written);
        if (value < INT32_MIN || value > INT32_MAX) throw InputError(said + "position out of range");
        return static_cast<int32_t>(value);
    };
    if (startMeasure > endMeasure || startStaff > endStaff)
        throw InputError(said + "reversed: the first cell (measure " + std::to_string(startMeasure) + ", staff " +
                         std::to_string(startStaff) + ") comes after the last (measure " + std::to_string(endMeasure) +
                         ", staff " + std::to_string(endStaff) + ")");
    standin::Selection s;
    s.startMeasure = static_cast<int16_t>(startMeasure);
    s.startStaff = static_cast<int16_t>(startStaff);
    s.startPosition = position(first.position, INT32_MIN);
    s.endMeasure = static_cast<int16_t>(endMeasure);
    s.endStaff = static_cast<int16_t>(endStaff);
    s.endPosition = position(last.position, INT32_MAX);
    if (s.startMeasure == s.endMeasure && !first.position.empty() && !last.position.empty() && s.startPosition > s.endPosition)
        throw InputError(said + "reversed: it starts at position " + std::to_string(s.startPosition) + " and ends before position " +
                         std::to_string(s.endPosition) + " of the same measure");
    return s;
}

standin::Selection WholeScoreRegion(const standin::Score& score) {
    standin::Selection s = standin::WholeScore(score);
    s.startPosition = INT32_MIN;
    s.endPosition = INT32_MAX;
    return s;
}

}  // namespace sim
