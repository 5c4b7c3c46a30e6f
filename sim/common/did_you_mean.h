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

// Edits (a letter put in, left out, changed, or two swapped) from one word to the other, case aside.
inline size_t EditDistance(std::string_view typed, std::string_view known) {
    const std::string a = Lowercase(typed), b = Lowercase(known);
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known word nearest to `typed`, where it is near enough to be what was meant (a third
// of its letters at most, and at least one); else empty.
inline std::string Nearest(std::string_view typed, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = std::string::npos;
    for (const std::string& word : known) {
        const size_t distance = EditDistance(typed, word);
        if (distance < bestDistance) best = word, bestDistance = distance;
    }
    return bestDistance <= std::max<size_t>(1, std::max(typed.size(), best.size()) / 3) ? best : std::string();
}

}  // namespace sim
