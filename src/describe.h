// zormkarf --describe and --names: what a run would start from, told as
// JSON, without running the task and without writing any file.
#ifndef ZOR_DESCRIBE_H
#define ZOR_DESCRIBE_H

#include <iosfwd>
#include <string>
#include <vector>

// Prints the JSON document of --describe for the task named by `program`
// (argv[0]) and the name=value `words` to `out`: the words as one run's, or
// with `eachAlone` each as the only word of a run of its own (no word is then
// a second one, and every parameter's start is its file value). Returns 0
// when it printed one (whatever the words), 1 after a line on `err` when no
// parameter file could be read.
int describeRun(const char* program, const std::vector<std::string>& words, bool eachAlone, std::ostream& out,
                std::ostream& err);

// The words of `in`, each ended by a NUL byte (the last one may end at the
// end of the input instead).
std::vector<std::string> readWords(std::istream& in);

// --names: for each line "phafile<TAB>outfile<TAB>stemout<TAB>clobber" of
// `in`, one line on `out`: the name of the ARF the writer would use, as a
// JSON string, or null when it would write none. Returns 0, or 1 when a line
// was not of four fields (said on `err`; its line is null).
int printOutputNames(std::istream& in, std::ostream& out, std::ostream& err);

#endif
