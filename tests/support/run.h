// Runs the built zormkarf binary as a child process.
#ifndef ZOR_TEST_RUN_H
#define ZOR_TEST_RUN_H

#include <map>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

struct RunOptions {
    std::vector<std::string> args;             // words after the program name
    std::string input;                         // written to standard input, then closed
    std::string cwd;                           // working directory ("" = current)
    std::map<std::string, std::string> env;    // set in the child
    std::vector<std::string> unset;            // removed from the child's environment
    std::string program = "";                  // defaults to the built zormkarf
};

RunResult runProgram(const RunOptions& options);

#endif
