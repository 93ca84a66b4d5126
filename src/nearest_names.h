// The names nearest to a misspelt one, for the suggestion of the task's
// --describe and of zorpar.
#ifndef ZOR_NEAREST_NAMES_H
#define ZOR_NEAREST_NAMES_H

#include <string>
#include <vector>

// Up to three of `names` that `given` may have meant, nearest first (then in
// the order of `names`): those at the smallest edit distance (insertions,
// deletions, substitutions and swaps of two neighbouring letters, letter case
// ignored) of at most 1 for a word of up to five letters, 2 for up to eight,
// 3 for longer ones; a name that starts with `given` (of three letters or
// more) counts as distance 1. Empty when none is that near, or when `given`
// is one of the names.
std::vector<std::string> nearestNames(const std::string& given, const std::vector<std::string>& names);

// " (did you mean chatter?)", " (did you mean a, b or c?)": the names for a
// message; "" without names.
std::string didYouMean(const std::vector<std::string>& names);

#endif
