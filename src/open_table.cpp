/*
 * Lists the parameter entries of the library's open table, skipping other kinds, and words a
 * library failure code with any detail the library adds.
 */
#include "open_table.h"

std::vector<PILParamEntry> openTableParameters() {
    std::vector<PILParamEntry> found;
    int count = 0;
    PILGetNumParameters(&count);
    std::vector<char> low(PIL_LINESIZE), high(PIL_LINESIZE);
    for (int i = 0; i < count; ++i) {
        PILParamEntry entry{};
        int minmax = 0;
        if (PILGetParameter(i, &entry, &minmax, low.data(), high.data()) == 0 && entry.kind == PIL_KIND_PARAM)
            found.push_back(entry);
    }
    return found;
}

std::string libraryReason(int code) {
    const char* message = PIL_err_handler(code);
    // A code the library has no text for reads as "error <code>".
    std::string reason = message ? message : "error " + std::to_string(code);
    const std::string detail = PILGetErrorDetail();
    if (!detail.empty()) reason += ": " + detail;
    return reason;
}
