/*
 * Runs a program, by default ZORMKARF_BIN, as a child whose three standard streams are pipes. One
 * poll loop feeds standard input and collects output and error, so neither side blocks on a full
 * pipe. In the child, options set the working directory, environment changes and arguments before
 * execv. A positive timeout puts the child in its own process group, and the group is killed with
 * SIGKILL once the deadline passes, whether the parent is still reading or waiting for the exit.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

RunResult runProgram(const RunOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading early must not kill the test
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    const std::string program = options.program.empty() ? ZORMKARF_BIN : options.program;

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.timeoutSeconds > 0) setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        // A failed chdir exits with 126 and a failed execv with 127; both reach RunResult::status
        // like any other exit.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        for (const auto& name : options.unset) unsetenv(name.c_str());
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (options.timeoutSeconds > 0) setpgid(pid, pid);  // no race with the child's own call
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    RunResult result;
    std::size_t written = 0;
    int fds[3] = {in[1], out[0], err[0]};
    // Empty input closes the child's standard input at once, so the child sees end of file instead
    // of waiting.
    if (options.input.empty()) closeQuietly(fds[0]);
    // The loop ends when both output pipes have reached end of file; standard input may close
    // earlier.
    while (fds[1] >= 0 || fds[2] >= 0) {
        pollfd polls[3];
        int count = 0;
        for (int i = 0; i < 3; ++i) {
            if (fds[i] < 0) continue;
            // Slot 0 is standard input and is polled for writability, the others for readability.
            // count packs only the still-open descriptors.
            polls[count++] = {fds[i], static_cast<short>(i == 0 ? POLLOUT : POLLIN), 0};
        }
        // Without a timeout, -1 makes poll wait indefinitely.
        int wait = -1;
        if (options.timeoutSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Once killed, the pipes get a few seconds to reach end of file.
            wait = result.timedOut ? 5000 : static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int ready = poll(polls, count, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A first expiry kills the group and stops feeding input. A second expiry, after the
        // 5-second grace, gives up reading.
        if (ready == 0 && wait >= 0) {
            if (result.timedOut) break;
            // Out of time: end the child and everything it started.
            result.timedOut = true;
            kill(-pid, SIGKILL);
            closeQuietly(fds[0]);
            continue;
        }
        for (int p = 0; p < count; ++p) {
            if (!polls[p].revents) continue;
            const int fd = polls[p].fd;
            if (fd == fds[0]) {
                ssize_t n = ::write(fd, options.input.data() + written, options.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // Partial writes advance `written`. Standard input closes once all input is sent
                // or a write fails; since SIGPIPE is ignored, a closed reader shows up as a failed
                // write.
                if (n < 0 || written == options.input.size()) closeQuietly(fds[0]);
            } else {
                char buffer[65536];
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                // A zero or failed read closes that pipe; a hang-up with no data left also arrives
                // here as a zero read.
                if (n <= 0) {
                    closeQuietly(fd == fds[1] ? fds[1] : fds[2]);
                } else {
                    (fd == fds[1] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
    }
    for (int& fd : fds) closeQuietly(fd);
    int status = 0;
    // A child may close its output and still not end: the timeout covers the wait too.
    while (options.timeoutSeconds > 0 && !result.timedOut && waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        usleep(10000);
    }
    // Without a timeout, or after a kill, a blocking waitpid reaps the child. Otherwise the
    // WNOHANG loop has already reaped it and filled status.
    if (options.timeoutSeconds <= 0 || result.timedOut) waitpid(pid, &status, 0);
    // A child killed on timeout ends with status -1 and signal SIGKILL.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}
