#pragma once
// "Did you mean": the known word nearest to what was typed, as a mistake is answered kindly
// (a subcommand, a menu command, an option, a staff's name).

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline std::string Lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Edits (a letter put in, left out, changed, or two swapped) from one word to the other, case
// aside; three rows of the table at a time, so memory grows with the shorter word only.
inline size_t EditDistance(std::string_view typed, std::string_view known) {
    std::string a = Lowercase(typed), b = Lowercase(known);
    if (b.size() > a.size()) std::swap(a, b);
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

// Words longer than this are never offered nor compared: a name no one types, and whose
// comparison would cost time with the product of the two lengths.
inline constexpr size_t kLongestNearWord = 256;

// The known word nearest to `typed`, where it is near enough to be what was meant (a third
// of its letters at most, and at least one); else empty. A word whose length alone puts it
// beyond that is never compared.
inline std::string Nearest(std::string_view typed, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = std::string::npos;
    if (typed.size() > kLongestNearWord) return best;
    for (const std::string& word : known) {
        if (word.size() > kLongestNearWord) continue;
        const size_t allowed = std::max<size_t>(1, std::max(typed.size(), word.size()) / 3);
        const size_t apart = typed.size() > word.size() ? typed.size() - word.size() : word.size() - typed.size();
        if (apart > allowed) continue;
        const size_t distance = EditDistance(typed, word);
        if (distance <= allowed && distance < bestDistance) best = word, bestDistance = distance;
    }
    return best;
}

}  // namespace sim
