// The fixture of the parameter library's tests: a task "ptask" whose file
// ptask.par lives in a fresh directory that PFILES names, and a logger that
// records every message.
#ifndef ZOR_TEST_PIL_FIXTURE_H
#define ZOR_TEST_PIL_FIXTURE_H

#include "fixtures.h"
#include "format.h"
#include "pil.h"
#include "pil_testing.h"
#include "table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<std::string>& gLogged = LoggedMessages::lines;
constexpr auto logger = LoggedMessages::logger;

class PilFixture : public ::testing::Test {
protected:
    // `query_mode` as PILOverrideQueryMode takes it: 0 never asks.
    explicit PilFixture(int query_mode = 0) : query_mode_(query_mode) {}

    void SetUp() override {
        setenv("PFILES", dir.path().c_str(), 1);
        unsetenv("PIL_EMPTY_STRING");
        PILOverrideQueryMode(query_mode_);
        gLogged.clear();
    }
    void TearDown() override { PILClose(1); }

    // Writes ptask.par.
    void file(const std::string& text) { writeText(dir / "ptask.par", text); }
    // Closes what is open, writes ptask.par of the given lines and opens it
    // with the given command-line words; the logger records from then on.
    void open(const std::string& lines, const std::vector<std::string>& words = {}) {
        PILClose(1);
        file(lines);
        ASSERT_EQ(initProgram("ptask", words), 0);
        PILSetLoggerFunction(logger);
    }
    // The open table's record of parameter `name`.
    static const pil::ParamRecord& record(const char* name) {
        int index = 0;
        EXPECT_EQ(pil::PIL_find_name(pil::PILDefaultPFile, name, index), 0) << name;
        return pil::PILDefaultPFile.entries[static_cast<std::size_t>(index)];
    }

    TempDir dir;

private:
    int query_mode_;
};

#endif
