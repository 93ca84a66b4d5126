// One libFuzzer target: ZFUZZ_ENTRY names the entry point of entries.h that
// every input goes to. A broken promise aborts, so libFuzzer keeps the input.
#include "entries.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifndef ZFUZZ_ENTRY
#error "ZFUZZ_ENTRY must name an entry point of entries.h"
#endif

// A size that CFITSIO computes from a damaged header can be absurd; it asks
// calloc and handles the refusal, which the sanitizer must give as the C
// library would rather than abort. Leaks are not looked for: the process
// ends after one run in production.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

namespace {

// The bench works in a directory of its own, so the paths that libFuzzer is
// given (inputs, corpus folders, artifact prefix, dictionary) are made
// absolute before it moves there.
void absolutePaths(int argc, char** argv) {
    static std::vector<std::string> kept;
    kept.reserve(static_cast<std::size_t>(argc));
    const std::string options[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        std::size_t at = std::string::npos;
        if (word.empty() || word[0] != '-') {
            at = 0;
        } else {
            for (const std::string& option : options)
                if (word.rfind(option, 0) == 0 && word.size() > option.size()) at = option.size();
        }
        if (at == std::string::npos) continue;
        const std::string value = word.substr(at);
        const bool folder = !value.empty() && value.back() == '/';
        std::string absolute = std::filesystem::absolute(value).string();
        if (folder && absolute.back() != '/') absolute += '/';
        kept.push_back(word.substr(0, at) + absolute);
        argv[i] = kept.back().data();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    absolutePaths(*argc, *argv);
    // Failure reports and the reference-pixel line go to standard output;
    // libFuzzer reports on standard error.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    zfuzz::Bench::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zfuzz::Outcome outcome = zfuzz::ZFUZZ_ENTRY(data, size);
    if (!outcome.finding.empty()) {
        std::fprintf(stderr, "\n==fuzz finding== %s\n", outcome.finding.c_str());
        std::abort();
    }
    return 0;
}
