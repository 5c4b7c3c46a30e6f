#include "sim/run/region_option.h"

#include <climits>
#include <regex>

#include "sim/common/input_error.h"

namespace sim {
namespace {

void CheckWithin(const std::string& text, const char* what, long value, int highest) {
    if (value < 1 || value > highest)
        throw InputError("--region " + text + ": " + what + " " + std::to_string(value) + " is outside the score (1 to " +
                         std::to_string(highest) + ")");
}

}  // namespace

standin::Selection ParseRegion(const std::string& text, const standin::Score& score, const std::vector<std::string>& measureNumbers) {
    static const std::regex notation(R"((\d+|m[^:@-]+):(\d+)(?:@(-?\d+))?-(\d+|m[^:@-]+):(\d+)(?:@(-?\d+))?)");
    std::smatch m;
    if (!std::regex_match(text, m, notation))
        throw InputError("--region " + text + ": expected MEASURE:STAFF[@POSITION]-MEASURE:STAFF[@POSITION], e.g. 3:1-5:2 or m0:1-m12:2");
    auto number = [&](int group) {
        const std::string digits = m[group].str();
        const size_t sign = digits[0] == '-' ? 1 : 0;
        if (digits.size() - sign > 10) throw InputError("--region " + text + ": " + digits + " is too large");
        return std::stoll(digits);
    };
    // A measure by its count, or mNUMBER by the number the score prints on it.
    auto measure = [&](int group) -> long long {
        const std::string word = m[group].str();
        if (word[0] != 'm') return number(group);
        const std::string printed = word.substr(1);
        for (int k = 1; k <= score.measures; ++k) {
            const std::string shown = static_cast<size_t>(k) <= measureNumbers.size() ? measureNumbers[static_cast<size_t>(k - 1)] : std::to_string(k);
            if (shown == printed) return k;
        }
        throw InputError("--region " + text + ": no measure is printed " + printed +
                         (measureNumbers.empty() ? " (the score numbers its measures 1 to " + std::to_string(score.measures) + ")"
                                                 : " (the score prints " + measureNumbers.front() + " to " + measureNumbers.back() + ")"));
    };
    const long long startMeasure = measure(1), startStaff = number(2), endMeasure = measure(4), endStaff = number(5);
    CheckWithin(text, "measure", static_cast<long>(std::min(startMeasure, 99999LL)), score.measures);
    CheckWithin(text, "staff", static_cast<long>(std::min(startStaff, 99999LL)), score.staves);
    CheckWithin(text, "measure", static_cast<long>(std::min(endMeasure, 99999LL)), score.measures);
    CheckWithin(text, "staff", static_cast<long>(std::min(endStaff, 99999LL)), score.staves);
    auto position = [&](int group, int32_t whole) -> int32_t {
        if (!m[group].matched) return whole;
        const long long value = number(group);
        if (value < INT32_MIN || value > INT32_MAX) throw InputError("--region " + text + ": position out of range");
        return static_cast<int32_t>(value);
    };
    if (startMeasure > endMeasure || startStaff > endStaff)
        throw InputError("--region " + text + ": reversed: the first cell (measure " + std::to_string(startMeasure) + ", staff " +
                         std::to_string(startStaff) + ") comes after the last (measure " + std::to_string(endMeasure) +
                         ", staff " + std::to_string(endStaff) + ")");
    standin::Selection s;
    s.startMeasure = static_cast<int16_t>(startMeasure);
    s.startStaff = static_cast<int16_t>(startStaff);
    s.startPosition = position(3, INT32_MIN);
    s.endMeasure = static_cast<int16_t>(endMeasure);
    s.endStaff = static_cast<int16_t>(endStaff);
    s.endPosition = position(6, INT32_MAX);
    if (s.startMeasure == s.endMeasure && m[3].matched && m[6].matched && s.startPosition > s.endPosition)
        throw InputError("--region " + text + ": reversed: it starts at position " + std::to_string(s.startPosition) +
                         " and ends before position " + std::to_string(s.endPosition) + " of the same measure");
    return s;
}

standin::Selection WholeScoreRegion(const standin::Score& score) {
    standin::Selection s = standin::WholeScore(score);
    s.startPosition = INT32_MIN;
    s.endPosition = INT32_MAX;
    return s;
}

}  // namespace sim
