// The row server's loop with a task that tells what its process was given
// (for tests/python/test_row_server.py): the working directory, standard
// input, the environment, the umask, the signal mask and SIGPIPE's
// disposition, its session and its open descriptors, one per line. Its
// first word chooses: "exit N" ends with status N, "abort" by SIGABRT,
// "wait" sleeps until a signal ends it, "family" starts a child that sleeps
// (its line "child PID") and sleeps too, "leave" starts that child and ends.
// With ROW_PROBE_TOGETHER="DIR N TOTAL" in its environment it only counts
// the runs at once, and may take any words: see together().
#include "row_server.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

extern char** environ;

namespace {

int entries(const std::string& folder) {
    int count = 0;
    if (DIR* listing = opendir(folder.c_str())) {
        while (dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
        closedir(listing);
    }
    return count;
}

void touch(const std::string& path, const std::string& text = "") {
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
}

// A run of a pool that should keep N runs going: it is in DIR/running while
// it runs and leaves DIR/started/PID; it waits until it has seen N runs at
// once (or all TOTAL started, or a minute passed) and writes the most it saw
// to DIR/seen/PID ("MOST", or "MOST timeout" when the minute passed).
int together(const char* setting) {
    char folder[4096] = "";
    int wanted = 0, total = 0;
    if (std::sscanf(setting, "%4095s %d %d", folder, &wanted, &total) != 3) return 2;
    const std::string base = folder, pid = std::to_string(getpid());
    touch(base + "/running/" + pid);
    touch(base + "/started/" + pid);
    int most = 0;
    bool timedOut = true;
    for (int tick = 0; tick < 6000; ++tick) {
        const int now = entries(base + "/running");
        most = most > now ? most : now;
        if (now >= wanted || entries(base + "/started") >= total) {
            timedOut = false;
            break;
        }
        usleep(10000);
    }
    touch(base + "/seen/" + pid, std::to_string(most) + (timedOut ? " timeout" : ""));
    unlink((base + "/running/" + pid).c_str());
    return 0;
}

int probe(int argc, char** argv) {
    if (const char* setting = std::getenv("ROW_PROBE_TOGETHER")) return together(setting);
    char cwd[4096] = "";
    std::cout << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cout << "stdin " << input.size() << " " << input << "\n";
    for (char** entry = environ; *entry; ++entry) std::cout << "env " << *entry << "\n";
    const mode_t mask = umask(0);
    std::cout << "umask " << std::oct << mask << std::dec << "\n";
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int count = 0;
    for (int number = 1; number < NSIG; ++number) count += sigismember(&blocked, number) == 1;
    struct sigaction pipeAction {};
    sigaction(SIGPIPE, nullptr, &pipeAction);
    std::cout << "blocked " << count << "\n"
              << "sigpipe " << (pipeAction.sa_handler == SIG_DFL ? "default" : "changed") << "\n"
              << "own session " << (getsid(0) == getpid() ? "yes" : "no") << "\n"
              << "own group " << (getpgrp() == getpid() ? "yes" : "no") << "\n";
    std::cout << "fds";
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (dirent* entry = readdir(fds))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) std::cout << " " << entry->d_name;
        closedir(fds);
    }
    std::cout << "\n";
    for (int i = 0; i < argc; ++i) std::cout << "arg " << argv[i] << "\n";
    std::cout << std::flush;
    if (argc > 2 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc > 1 && std::strcmp(argv[1], "abort") == 0) std::abort();
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0)
        for (;;) pause();
    if (argc > 1 && (std::strcmp(argv[1], "family") == 0 || std::strcmp(argv[1], "leave") == 0)) {
        const pid_t child = fork();
        if (child == 0)
            for (;;) pause();
        std::cout << "child " << child << std::endl;
        if (std::strcmp(argv[1], "leave") == 0) return 0;
        for (;;) pause();
    }
    return 0;
}

}  // namespace

int main() { return serveRows(probe); }
