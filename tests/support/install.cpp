/*
 * Finds the build tree from the path of the zormkarf binary, and installs it by running cmake
 * --install with the cmake recorded in the build's own cache.
 */
#include "install.h"

#include <filesystem>
#include <fstream>

std::string buildDir() { return std::filesystem::path(ZORMKARF_BIN).parent_path().string(); }

std::string cacheEntry(const std::string& name) {
    std::ifstream in(buildDir() + "/CMakeCache.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find('=') + 1);
    return "";
}

RunResult installInto(const std::string& prefix) {
    RunOptions install;
    install.program = cacheEntry("CMAKE_COMMAND");
    install.args = {"--install", buildDir(), "--prefix", prefix};
    return runProgram(install);
}
