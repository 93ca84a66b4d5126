/*
 * Sets up a Scene: a workspace whose obs directory holds the written observation, the default
 * parameter words naming its files, and a CALDB entry in the environment. set replaces one word by
 * parameter name, and options adds the scene's timeout to the workspace's run options. entries
 * lists a directory so a test can check what a run left.
 */
#include "scene.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

Scene::Scene(const std::string& systemPar) : ws(systemPar), data(ws.dir("obs")) {
    mkdir(data.c_str(), 0755);
    evenGrid(0.3, 10.0, 120, obs.energ_lo, obs.energ_hi);
    evenGrid(0.2, 12.0, 59, obs.inarf_lo, obs.inarf_hi);
    write();
    args = {"phafile=" + at("spectrum.pha"),  "outfile=out.arf",
            "rmffile=" + at("rmf.fits"),      "mirfile=" + at("mirror.fits"),
            "transmfile=" + at("filter.fits"), "vigfile=" + at("vig.fits"),
            "psffile=" + at("psf.fits"),      "inarffile=NONE",
            "expofile=NONE",                  "psfflag=N",
            "clobber=Y",                      "chatter=2"};
    env = {{"CALDB", at("caldb")}};
}

void Scene::write() {
    obs.write(data);
    bins = obs.energ_lo.size();
}

void Scene::set(const std::string& word) {
    // The text up to and including '=' identifies the parameter. "clobber=N" therefore replaces
    // "clobber=Y", and a name not yet present is appended.
    const std::string name = word.substr(0, word.find('=') + 1);
    for (std::string& given : args)
        if (given.compare(0, name.size(), name) == 0) {
            given = word;
            return;
        }
    args.push_back(word);
}

RunOptions Scene::options() const {
    RunOptions o = ws.options(args, input, env);
    o.timeoutSeconds = kSceneTimeout;
    return o;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened yields an empty list.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
