/*
 * Reads one request at a time from bytes framed as fields, each a decimal length, a ':' and that
 * many bytes. readRequest takes the kind field, clears the request and hands one FieldReader to
 * the reader of that kind. That reader takes its fields and counted lists in a fixed order. A
 * framing error is Malformed and a short buffer is Incomplete, and in both cases the caller's
 * position stays where it was. A field that is framed soundly but holds a bad value only sets a
 * refusal, so the next request can still be read.
 */
#include "row_request.h"

#include <csignal>
#include <cstring>

namespace {

// Reads the fields of one request in turn; the request is taken only once
// every field of it has arrived.
class FieldReader {
public:
    // start_ stays on the request's first byte, so every byte offset a problem names counts from
    // the start of the request.
    FieldReader(const std::string& buffer, std::size_t at) : buffer_(buffer), start_(at), at_(at) {}

    // Taken with the next field in out; Incomplete when the buffer ends first.
    Frame next(std::string& out, std::string& problem) {
        // For "5:hello" the loop stops on ':' with length 5, out becomes "hello" and at_ moves
        // past the 'o'.
        std::size_t length = 0, digits = 0, at = at_;
        for (; at < buffer_.size() && buffer_[at] != ':'; ++at, ++digits) {
            const char c = buffer_[at];
            if (c < '0' || c > '9') return bad(problem, at, "a length of digits before ':'");
            // The check comes before a tenth digit is added, so length holds at most 9 digits and
            // cannot overflow.
            if (digits == 9) return bad(problem, at_, "a length of at most 9 digits");
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        // Digits with no ':' yet may still be completed by later bytes, so this is Incomplete
        // rather than an error.
        if (at == buffer_.size()) return Frame::Incomplete;
        if (digits == 0) return bad(problem, at, "a length before ':'");
        if (length > kLongestField)
            return bad(problem, at_, "a field of at most " + std::to_string(kLongestField) + " bytes");
        // at is below size here, so the subtraction gives the bytes after ':' without wrapping.
        if (buffer_.size() - at - 1 < length) return Frame::Incomplete;
        out.assign(buffer_, at + 1, length);
        // at_ moves only when the whole field is taken; any other outcome leaves it on the field's
        // first byte.
        at_ = at + 1 + length;
        return Frame::Taken;
    }

    // A count of the fields that follow: 1 to 6 decimal digits.
    Frame count(std::size_t& out, const char* what, std::string& problem) {
        const std::size_t start = at_;
        std::string text;
        if (const Frame got = next(text, problem); got != Frame::Taken) return got;
        if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
            return bad(problem, start, std::string(what) + " as 1 to 6 decimal digits");
        // Six digits are at most 999999, so stoul cannot overflow.
        out = std::stoul(text);
        return Frame::Taken;
    }

    // The count comes first and each item is then read in turn; when an item is short, the items
    // already taken stay in out.
    Frame list(std::vector<std::string>& out, const char* what, std::string& problem) {
        std::size_t size = 0;
        if (const Frame got = count(size, what, problem); got != Frame::Taken) return got;
        out.resize(size);
        for (auto& item : out)
            if (const Frame got = next(item, problem); got != Frame::Taken) return got;
        return Frame::Taken;
    }

    std::size_t at() const { return at_; }

private:
    Frame bad(std::string& problem, std::size_t where, const std::string& wanted) {
        problem = "byte " + std::to_string(where - start_) + " of a request: " + wanted + " expected";
        return Frame::Malformed;
    }

    const std::string& buffer_;
    std::size_t start_, at_;
};

// A field shown in a refusal: quoted, at most 40 bytes, unprintable bytes as \xHH.
std::string shown(const std::string& value) {
    // Quotes and backslashes are escaped along with unprintable bytes, so a shown value reads back
    // without ambiguity; a newline shows as \x0a.
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size() && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // Values over 40 bytes are cut, and the closing quote is followed by "...".
    return out + (value.size() > 40 ? "\"..." : "\"");
}

// Returns false, leaving value untouched, for empty text, text longer than most, or any byte that
// is not a digit.
bool decimal(const std::string& text, std::size_t most, unsigned long& value) {
    if (text.empty() || text.size() > most || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoul(text);
    return true;
}

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Why a path field is refused, or empty.
std::string pathProblem(const char* name, const std::string& path) {
    if (path.empty()) return std::string(name) + " is empty";
    if (hasNul(path)) return std::string(name) + " " + shown(path) + " holds a NUL byte";
    return "";
}

std::string idProblem(const std::string& id) {
    if (usableId(id)) return "";
    return "ID " + shown(id) + " is not 1 to 64 letters, digits, '.', '_' or '-'";
}

// Why a run is refused, or empty.
std::string runProblem(const RunRequest& run, const std::string& mask) {
    // The checks run in this order and only the first problem is reported.
    if (std::string problem = idProblem(run.id); !problem.empty()) return problem;
    if (std::string problem = pathProblem("CWD", run.cwd); !problem.empty()) return problem;
    if (std::string problem = pathProblem("OUTPUT", run.output); !problem.empty()) return problem;
    // At most four octal digits, and no more than 0777: "0755" passes, while "1777" is 1023, above
    // 511, and is refused.
    if (mask.empty() || mask.size() > 4 || mask.find_first_not_of("01234567") != std::string::npos ||
        std::stoul(mask, nullptr, 8) > 0777)
        return "UMASK " + shown(mask) + " is not an octal mode of 1 to 4 digits up to 777";
    if (run.argv.empty()) return "ARGV is empty";
    for (const auto& word : run.argv)
        if (hasNul(word)) return "argument " + shown(word) + " holds a NUL byte";
    for (const auto& entry : run.env) {
        const std::size_t equals = entry.find('=');
        // An entry needs a '=' that is not its first byte: "=x" is refused, while "A=" is taken
        // with an empty value.
        if (equals == std::string::npos || equals == 0 || hasNul(entry))
            return "environment entry " + shown(entry) + " is not NAME=value";
    }
    for (const auto& dir : run.dirs)
        if (std::string problem = pathProblem("DIR", dir); !problem.empty()) return problem;
    for (const auto& copy : run.copies) {
        if (std::string problem = pathProblem("FROM", copy.first); !problem.empty()) return problem;
        if (std::string problem = pathProblem("TO", copy.second); !problem.empty()) return problem;
    }
    return "";
}

// A count, then a FROM field and a TO field for each pair.
Frame readCopies(FieldReader& reader, std::vector<std::pair<std::string, std::string>>& copies,
                 std::string& problem) {
    std::size_t pairs = 0;
    if (const Frame got = reader.count(pairs, "COPYC", problem); got != Frame::Taken) return got;
    copies.resize(pairs);
    for (auto& copy : copies)
        for (std::string* field : {&copy.first, &copy.second})
            if (const Frame got = reader.next(*field, problem); got != Frame::Taken) return got;
    return Frame::Taken;
}

// The fields come in the order ID, CWD, OUTPUT, INPUT, UMASK, then the ARGC, ENVC, DIRC and COPYC
// lists. A refused run is still Taken.
Frame readRun(FieldReader& reader, Request& request, std::string& problem) {
    RunRequest& run = request.run;
    std::string mask;
    for (std::string* field : {&run.id, &run.cwd, &run.output, &run.input, &mask})
        if (const Frame got = reader.next(*field, problem); got != Frame::Taken) return got;
    if (const Frame got = reader.list(run.argv, "ARGC", problem); got != Frame::Taken) return got;
    if (const Frame got = reader.list(run.env, "ENVC", problem); got != Frame::Taken) return got;
    if (const Frame got = reader.list(run.dirs, "DIRC", problem); got != Frame::Taken) return got;
    if (const Frame got = readCopies(reader, run.copies, problem); got != Frame::Taken) return got;
    request.refusal = runProblem(run, mask);
    // The mask is converted only once runProblem has passed it; a refused run keeps the default
    // 077.
    if (request.refusal.empty()) run.mask = static_cast<mode_t>(std::stoul(mask, nullptr, 8));
    return Frame::Taken;
}

// The shared entries, each replaced by the run's own entry of the same
// NAME, then the run's other entries.
std::vector<std::string> mergedEnv(const std::vector<std::string>& shared, std::vector<std::string> own) {
    // An entry's name is the text before its first '=', or the whole entry when it has none.
    auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    merged.reserve(shared.size() + own.size());
    for (const auto& entry : shared) {
        auto replacing = own.end();
        // Only the first own entry with the same name replaces the shared one. Later own
        // duplicates are appended at the end. Shared {A=1, B=2} with own {B=3, C=4} gives {A=1,
        // B=3, C=4}.
        for (auto at = own.begin(); at != own.end() && replacing == own.end(); ++at)
            if (!at->empty() && name(*at) == name(entry)) replacing = at;
        if (replacing == own.end()) {
            merged.push_back(entry);
        } else {
            merged.push_back(std::move(*replacing));
            // Erasing the entry means each own entry is used at most once, and what is left is
            // appended below.
            own.erase(replacing);
        }
    }
    for (auto& entry : own) merged.push_back(std::move(entry));
    return merged;
}

// The shared fields come first: OUTPUT, UMASK, ENVC, DIRC and COPYC. Then RUNC runs follow, each
// with ID, CWD, INPUT, ARGC and ENVC. Every run is read before any run is checked.
Frame readRuns(FieldReader& reader, Request& request, std::string& problem) {
    const std::size_t start = reader.at();
    RunRequest shared;
    std::string mask;
    for (std::string* field : {&shared.output, &mask})
        if (const Frame got = reader.next(*field, problem); got != Frame::Taken) return got;
    if (const Frame got = reader.list(shared.env, "ENVC", problem); got != Frame::Taken) return got;
    if (const Frame got = reader.list(shared.dirs, "DIRC", problem); got != Frame::Taken) return got;
    if (const Frame got = readCopies(reader, shared.copies, problem); got != Frame::Taken) return got;
    // The bytes the shared fields took on the wire; each run will carry a copy of them.
    const std::size_t sharedBytes = reader.at() - start;
    std::size_t count = 0;
    if (const Frame got = reader.count(count, "RUNC", problem); got != Frame::Taken) return got;
    for (std::size_t i = 0; i < count; ++i) {
        RunRequest run;  // its own fields; env its own entries for now
        for (std::string* field : {&run.id, &run.cwd, &run.input})
            if (const Frame got = reader.next(*field, problem); got != Frame::Taken) return got;
        if (const Frame got = reader.list(run.argv, "ARGC", problem); got != Frame::Taken) return got;
        if (const Frame got = reader.list(run.env, "ENVC", problem); got != Frame::Taken) return got;
        request.runs.push_back(std::move(run));
    }
    // Each run holds the shared fields whole: a request whose few bytes would
    // stand for more than a field's worth of them is refused, run by run.
    const bool tooMany = count > 0 && sharedBytes > kLongestField / count;
    for (auto& run : request.runs) {
        if (tooMany) {
            // A refused run still gets its entry, so refusals[i] always belongs to runs[i].
            request.refusals.push_back(std::to_string(count) + " runs sharing " + std::to_string(sharedBytes) +
                                       " bytes of fields come to more than " + std::to_string(kLongestField));
            continue;
        }
        run.output = shared.output;
        // The run's own ENVC entries override shared entries of the same name.
        run.env = mergedEnv(shared.env, std::move(run.env));
        run.dirs = shared.dirs;
        run.copies = shared.copies;
        request.refusals.push_back(runProblem(run, mask));
        if (request.refusals.back().empty()) run.mask = static_cast<mode_t>(std::stoul(mask, nullptr, 8));
    }
    return Frame::Taken;
}

// Takes an ID, then a signal number of at most 2 digits between 1 and NSIG - 1.
Frame readKill(FieldReader& reader, Request& request, std::string& problem) {
    std::string number;
    for (std::string* field : {&request.run.id, &number})
        if (const Frame got = reader.next(*field, problem); got != Frame::Taken) return got;
    unsigned long value = 0;
    request.refusal = idProblem(request.run.id);
    // The signal is checked only when the ID passes, so the refusal names the first problem.
    if (request.refusal.empty() && (!decimal(number, 2, value) || value < 1 || value >= static_cast<unsigned long>(NSIG)))
        request.refusal = "SIGNAL " + shown(number) + " is not a signal's number";
    // signal is set whether or not the request is refused; it is 0 when the digits did not parse.
    request.signal = static_cast<int>(value);
    return Frame::Taken;
}

// Takes up to 5 digits; 0 is accepted. On a refusal, jobs stays 0.
Frame readJobs(FieldReader& reader, Request& request, std::string& problem) {
    std::string number;
    if (const Frame got = reader.next(number, problem); got != Frame::Taken) return got;
    unsigned long value = 0;
    if (!decimal(number, 5, value)) request.refusal = "JOBS " + shown(number) + " is not 1 to 5 decimal digits";
    request.jobs = static_cast<unsigned>(value);
    return Frame::Taken;
}

}  // namespace

bool usableId(const std::string& id) {
    // The letter and digit ranges are tested byte by byte, so the locale plays no part.
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

Frame readRequest(const std::string& buffer, std::size_t& at, Request& request, std::string& problem) {
    FieldReader reader(buffer, at);
    std::string kind;
    if (const Frame got = reader.next(kind, problem); got != Frame::Taken) return got;
    // The request is cleared only once the kind field is taken, so an Incomplete kind leaves the
    // earlier request untouched.
    request = Request{};
    Frame got;
    if (kind == "run") {
        request.kind = Request::Run;
        got = readRun(reader, request, problem);
    } else if (kind == "runs") {
        request.kind = Request::Runs;
        got = readRuns(reader, request, problem);
    } else if (kind == "kill") {
        request.kind = Request::Kill;
        got = readKill(reader, request, problem);
    } else if (kind == "jobs") {
        request.kind = Request::Jobs;
        got = readJobs(reader, request, problem);
    } else {
        // An unknown kind is Malformed, because the length of what follows it cannot be known.
        problem = "unknown request " + shown(kind) + " (run, runs, kill or jobs expected)";
        return Frame::Malformed;
    }
    // After Incomplete, request may hold part of the fields, but at stays put, so the next call
    // rereads the request from its start.
    if (got == Frame::Taken) at = reader.at();
    return got;
}
