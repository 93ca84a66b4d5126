// zormkarf-bench-launch: runs a program and writes what it cost.
//
//   zormkarf-bench-launch REPORT PROGRAM [ARGUMENT...]
//
// Starts PROGRAM with the launcher's standard input, output and environment,
// waits for it and writes one line to the file REPORT:
//   <wall seconds> <cpu seconds, user + system> <peak resident KB> <exit status>
// and exits with 0 once the line is written (1 if it is not). The exit status
// is PROGRAM's, or 128 + the signal that ended it.
//
// The peak resident size of a child includes that of the process it was
// forked from, so a child forked from the benchmark's interpreter would show
// the interpreter's size whenever it is the larger; forked from this small
// launcher it shows the program's own.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: zormkarf-bench-launch REPORT PROGRAM [ARGUMENT...]\n", stderr);
        return 1;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("zormkarf-bench-launch: fork");
        return 1;
    }
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::perror("zormkarf-bench-launch: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("zormkarf-bench-launch: wait4");
        return 1;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double wall = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::perror("zormkarf-bench-launch: report");
        return 1;
    }
    std::fprintf(report, "%.9f %.6f %ld %d\n", wall, cpu, usage.ru_maxrss, code);
    return std::fclose(report) == 0 ? 0 : 1;
}
