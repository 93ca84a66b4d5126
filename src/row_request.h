// The requests of the row server (see row_server.h for the protocol): the
// reading of one request from the bytes received so far, and the checks of
// every field. Pure functions of the bytes, so that a fuzz target can drive
// them.
#ifndef ZOR_ROW_REQUEST_H
#define ZOR_ROW_REQUEST_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A run as asked for: where and how its process starts.
struct RunRequest {
    std::string id, cwd, output, input;
    mode_t mask = 077;
    std::vector<std::string> argv, env, dirs;
    std::vector<std::pair<std::string, std::string>> copies;  // from, to
};

struct Request {
    enum Kind { Run, Runs, Kill, Jobs } kind = Run;
    RunRequest run;       // Run; run.id is also the ID of a Kill
    // Runs: each run whole (the shared fields filled in), and beside it why
    // it is refused (empty when it is taken).
    std::vector<RunRequest> runs;
    std::vector<std::string> refusals;
    int signal = 0;       // Kill
    unsigned jobs = 0;    // Jobs: at most this many runs at once, 0 for no limit
    // Why the request is refused; empty when it is taken. The frame was
    // sound, so the requests after it are still read.
    std::string refusal;
};

enum class Frame { Incomplete, Taken, Malformed };

// Reads the request that starts at buffer[at]. Taken: request holds it (or
// why it is refused) and at is moved past it. Incomplete: the buffer ends
// inside it (at unchanged). Malformed: bytes that are no request, whose end
// cannot be found; problem says what was wrong and where.
Frame readRequest(const std::string& buffer, std::size_t& at, Request& request, std::string& problem);

// True for an ID that a report line can carry: 1 to 64 letters, digits,
// '.', '_' or '-'.
bool usableId(const std::string& id);

// The longest field taken, in bytes.
constexpr std::size_t kLongestField = std::size_t{1} << 26;

#endif
