#include "sim/run/region_option.h"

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
    if (end.measure.empty() || !(IsNumber(end.measure, false) || (end.measure[0] == 'm' && end.measure.size() > 1))) return std::nullopt;
    if (colon == std::string::npos) return end;
    std::string rest = text.substr(colon + 1);
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string::npos) return std::nullopt;
        end.staff = rest.substr(1, close - 1);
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

}  // namespace

standin::Selection ParseRegion(const std::string& text, const standin::Score& score, const std::vector<std::string>& measureNumbers,
                               const StaffNames& staffNames) {
    const std::string said = "--region " + text + ": ";
    // The '-' between the two ends: the first at which both sides read as ends of one kind
    // (a name or a position may hold a '-' of its own); no '-' at all is one measure.
    std::optional<End> first, last;
    for (size_t dash = text.find('-'); dash != std::string::npos && !last; dash = text.find('-', dash + 1)) {
        first = ReadEnd(text.substr(0, dash));
        last = first ? ReadEnd(text.substr(dash + 1)) : std::nullopt;
        if (last && first->staff.empty() != last->staff.empty()) last.reset();
    }
    if (!last && text.find(':') == std::string::npos && (first = ReadEnd(text))) last = first;
    if (!last) throw InputError(said + "expected one of " + kRegionForms);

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
    // A staff by its number, its name, or its part's name (the part's first or last staff).
    auto staff = [&](const std::string& word, bool start) -> long long {
        if (word.empty()) return start ? 1 : score.staves;
        if (IsNumber(word, false)) return number(word);
        long long found = 0;
        for (size_t k = 0; k < staffNames.size(); ++k) {
            const std::string name = Lowercase(staffNames[k]), wanted = Lowercase(word);
            if (name == wanted) return static_cast<long long>(k) + 1;
            if (name.rfind(wanted + ", ", 0) == 0 && (found == 0 || !start)) found = static_cast<long long>(k) + 1;
        }
        if (found != 0) return found;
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
    const long long startMeasure = measure(first->measure), startStaff = staff(first->staff, true);
    const long long endMeasure = measure(last->measure), endStaff = staff(last->staff, false);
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
    s.startPosition = position(first->position, INT32_MIN);
    s.endMeasure = static_cast<int16_t>(endMeasure);
    s.endStaff = static_cast<int16_t>(endStaff);
    s.endPosition = position(last->position, INT32_MAX);
    if (s.startMeasure == s.endMeasure && !first->position.empty() && !last->position.empty() && s.startPosition > s.endPosition)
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
