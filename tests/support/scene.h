// A small, good observation in a workspace and the words of a run on it: the
// scene of the tests that run the built binary once per case, each case
// changing one thing.
#ifndef ZOR_TEST_SCENE_H
#define ZOR_TEST_SCENE_H

#include "observation.h"
#include "run.h"
#include "workspace.h"

#include <map>
#include <string>
#include <vector>

// Answers to the position prompts: 500 pixels off the bore sight.
inline constexpr const char* kScenePosition = "597 686\n";
// Seconds a scene's run may take; a run takes about one at most.
inline constexpr int kSceneTimeout = 120;

struct Scene {
    Workspace ws;
    std::string data;  // the observation's directory
    Observation obs;
    std::vector<std::string> args;
    std::string input = kScenePosition;
    std::map<std::string, std::string> env;  // over the run's defaults; CALDB to start with
    std::size_t bins = 0;                    // rows of the ARF a successful run writes

    // Writes the observation: a grid of 120 bins from 0.3 to 10 keV, an input
    // ARF grid of 59 bins from 0.2 to 12 keV. The words name its files, with
    // psfflag=N, inarffile=NONE, expofile=NONE, clobber=Y and chatter=2.
    explicit Scene(const std::string& systemPar = "");

    std::string at(const std::string& name) const { return data + "/" + name; }
    std::string caldbFile(const std::string& name) const { return at("caldb/data/velkanor/zor/bcf/" + name); }
    std::string index() const { return at("caldb/velkanor/zor/caldb.indx"); }
    std::string arf() const { return ws.inRun("out.arf"); }

    // Writes `obs` again, after a test changed it.
    void write();
    // Gives a parameter its value, replacing the default word of that name.
    void set(const std::string& word);

    // The run in the workspace: its parameter and log directories, TZ=UTC,
    // reports coloured (CLICOLOR_FORCE=1), `env` over those, PIL_EMPTY_STRING
    // unset, and the scene's timeout.
    RunOptions options() const;
    RunResult run() const { return runProgram(options()); }
};

// The names in `dir`, sorted, without "." and "..": what a run left there.
std::vector<std::string> entries(const std::string& dir);

#endif
