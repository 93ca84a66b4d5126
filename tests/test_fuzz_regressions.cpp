// The fuzz entry points (fuzz/entries.h) outside the fuzzer: the seed corpus
// replayed through each of them, and every input the fuzzers found, fed again
// to the entry point it broke.
#include "entries.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Entry = zfuzz::Outcome (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;  // fuzz_<name>, seeds in tests/fuzz-corpus/<name>/
    Entry entry;
};

const Target kTargets[] = {
    {"parline", zfuzz::parameterLine}, {"parfile", zfuzz::parameterFile},
    {"cmdline", zfuzz::commandLine},
    {"spectrum", zfuzz::spectrum},     {"rmf", zfuzz::responseMatrix},
    {"mirror", zfuzz::mirrorOrFilter}, {"inarf", zfuzz::inputArf},
    {"vignetting", zfuzz::vignetting}, {"psf", zfuzz::psfTable},
    {"caldb", zfuzz::caldbIndex},      {"position", zfuzz::position},
    {"wcs", zfuzz::skyWcs},
    {"request", zfuzz::rowRequest},
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

zfuzz::Outcome feed(Entry entry, const std::string& bytes) {
    return entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

class FuzzCorpus : public testing::TestWithParam<Target> {};

// Every seed goes through its entry point without a finding; an ok-* seed
// is accepted there and a fail-* seed refused, so the corpus starts the
// fuzzer on both sides of every check.
TEST_P(FuzzCorpus, SeedsPassTheirEntryPoint) {
    const Target& target = GetParam();
    const fs::path folder = fs::path(ZORMKARF_SOURCE_DIR) / "tests" / "fuzz-corpus" / target.name;
    std::vector<fs::path> seeds;
    for (const fs::directory_entry& file : fs::directory_iterator(folder)) seeds.push_back(file.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << folder;
    for (const fs::path& seed : seeds) {
        const std::string name = seed.filename().string();
        const zfuzz::Outcome outcome = feed(target.entry, readText(seed.string()));
        EXPECT_EQ(outcome.finding, "") << name;
        if (startsWith(name, "ok-")) {
            EXPECT_TRUE(outcome.succeeded) << name << " is refused";
        } else if (startsWith(name, "fail-")) {
            EXPECT_FALSE(outcome.succeeded) << name << " is accepted";
        }
    }
}

// Inputs that broke a promise of their entry point, one case per finding.
struct Finding {
    const char* what;
    Entry entry;
    std::string input;
};

class FuzzFindings : public testing::TestWithParam<Finding> {};

void PrintTo(const Finding& finding, std::ostream* out) { *out << finding.what; }

TEST_P(FuzzFindings, NoLongerBreakTheirEntryPoint) {
    const Finding& finding = GetParam();
    EXPECT_EQ(feed(finding.entry, finding.input).finding, "");
}

const Finding kFindings[] = {
    // A text of blanks only, written in quotes, lost its blanks: the quoted
    // field drops trailing blanks when read back, and they were not escaped.
    {"parline_blank_prompt", zfuzz::parameterLine,
     std::string("crtet,i,h,6,3,\"Chat          \"     \\             \r   \0\0\0\0\0\"r\"\n", 62)},
    {"parline_blank_value", zfuzz::parameterLine, "a,s,h,\"\\ \\ \",,,\"\"\n"},
};

INSTANTIATE_TEST_SUITE_P(Regression, FuzzFindings, testing::ValuesIn(kFindings),
                         [](const testing::TestParamInfo<Finding>& info) { return std::string(info.param.what); });

INSTANTIATE_TEST_SUITE_P(EveryTarget, FuzzCorpus, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
