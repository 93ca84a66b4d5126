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
    int signal = 0;   // the signal that ended the child, 0 when it exited
    bool timedOut = false;  // killed after RunOptions::timeoutSeconds
};

struct RunOptions {
    std::vector<std::string> args;             // words after the program name
    std::string input;                         // written to standard input, then closed
    std::string cwd;                           // working directory ("" = current)
    std::map<std::string, std::string> env;    // set in the child
    std::vector<std::string> unset;            // removed from the child's environment
    std::string program = "";                  // defaults to the built zormkarf
    // With a positive timeout the child runs in its own process group, and
    // the whole group is killed (SIGKILL) when it has not ended in time.
    int timeoutSeconds = 0;
};

RunResult runProgram(const RunOptions& options);

#endif
