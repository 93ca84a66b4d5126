/*
 * Suggests names close to a mistyped one. Each candidate is lowered, and its edit distance to the
 * given word is measured against a limit that depends on the word's length. Only the nearest group
 * of ties is returned, at most three names in input order, and didYouMean turns them into a
 * message fragment.
 */
#include "nearest_names.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Optimal string alignment distance: Levenshtein with swaps of neighbours.
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i letters of a and the first j letters of b; row
    // and column zero count pure insertions and deletions.
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For example, "ab" to "ba" costs 2 by substitutions, but the neighbour swap gives
            // d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

}  // namespace

std::vector<std::string> nearestNames(const std::string& given, const std::vector<std::string>& names) {
    constexpr std::size_t kMost = 3;
    const std::string word = lower(given);
    const std::size_t limit = word.size() <= 5 ? 1 : word.size() <= 8 ? 2 : 3;
    std::vector<std::pair<std::size_t, std::size_t>> near;  // distance, index
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = lower(names[i]);
        // An exact match, with case ignored, means nothing was misspelt, so no suggestion is made.
        if (name == word) return {};
        std::size_t distance = editDistance(word, name);
        // For example, "lin" against "linear" has an edit distance of 3, but as a prefix it counts
        // as 1, which is within the limit of 1 for a three-letter word.
        if (word.size() >= 3 && name.compare(0, word.size(), word) == 0) distance = std::min<std::size_t>(distance, 1);
        if (distance <= limit) near.emplace_back(distance, i);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> found;
    // Only the first group of ties is kept: distances 1, 1, 2 give two names.
    for (std::size_t k = 0; k < near.size() && k < kMost && near[k].first == near.front().first; ++k)
        found.push_back(names[near[k].second]);
    return found;
}

std::string didYouMean(const std::vector<std::string>& names) {
    if (names.empty()) return "";
    std::string text = " (did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text + "?)";
}
