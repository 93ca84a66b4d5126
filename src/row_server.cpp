#include "row_server.h"

#include "row_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kGraceSeconds = 10;

// What the children get back: the server's state as it was started.
sigset_t startMask;
struct sigaction startPipeAction;

// A run that has been forked: setting up (setup is the read end of the pipe
// its set-up reports on) or running.
struct Row {
    pid_t pid = -1;
    int setup = -1;
    bool failed = false;  // its set-up failed: reaped without an end report
};

time_t monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Signals a run's process group. Before the group exists (a fork that has
// not yet been given it) the run is its one process.
void signalGroup(pid_t pid, int number) {
    if (kill(-pid, number) != 0 && errno == ESRCH) kill(pid, number);
}

// A run's standard input: a pipe already holding the whole text.
int inputPipe(const std::string& text, int& error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    if (text.size() > 65536 && fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(text.size())) < 0) {
        error = errno == EPERM ? E2BIG : errno;
    } else if (!text.empty() && write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        error = errno ? errno : E2BIG;
    } else {
        close(ends[1]);
        return ends[0];
    }
    close(ends[0]);
    close(ends[1]);
    return -1;
}

// Copies a regular file to a new file, with its mode and time stamps; 0 or errno.
int copyFile(const std::string& from, const std::string& to) {
    const int source = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (source < 0) return errno;
    struct stat info {};
    if (fstat(source, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    const int target = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0) return errno;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(source, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = write(target, chunk + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return errno;
            done += wrote;
        }
    }
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (fchmod(target, info.st_mode & 07777) != 0 || futimens(target, times) != 0) return errno;
    close(target);
    close(source);
    return 0;
}

class Server {
public:
    explicit Server(TaskFunction task) : task_(task) {}
    int run();

private:
    void say(const std::string& line);
    void flush();
    void take(Request& request);
    void enqueue(RunRequest& run);
    void refuse(const std::string& id, const std::string& reason);
    void startWaiting();
    void launch(RunRequest& request);
    [[noreturn]] void child(RunRequest& request, int input, int errors);
    void finishSetup(const std::string& id, Row& row);
    void reap();
    void readSignals();
    void stopAll();

    TaskFunction task_;
    bool stop_ = false;      // a signal asked the server to stop
    int signals_ = -1;
    std::string buffer_;     // request bytes not yet taken
    std::string pending_;    // reports not yet written
    bool outputGone_ = false;
    unsigned jobs_ = 0;
    std::map<std::string, Row> rows_;      // by ID
    std::map<pid_t, std::string> byPid_;
    std::deque<RunRequest> waiting_;
};

// Reports are queued and written as standard output takes them, so that a
// reader who does not read never stops the server.
void Server::say(const std::string& line) {
    if (outputGone_) return;
    pending_ += line;
    pending_ += '\n';
    flush();
}

void Server::flush() {
    while (!pending_.empty() && !outputGone_) {
        const ssize_t wrote = write(STDOUT_FILENO, pending_.data(), pending_.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno == EAGAIN) return;
        if (wrote <= 0) {
            outputGone_ = true;  // the reader is gone; the end of input stops the server
            pending_.clear();
            return;
        }
        pending_.erase(0, static_cast<std::size_t>(wrote));
    }
}

void Server::refuse(const std::string& id, const std::string& reason) {
    std::fprintf(stderr, "zormkarf-rows: request refused: %s\n", reason.c_str());
    say("refused " + (usableId(id) ? id : std::string("*")) + " " + reason);
}

void Server::take(Request& request) {
    if (!request.refusal.empty()) return refuse(request.run.id, request.refusal);
    if (request.kind == Request::Jobs) {
        jobs_ = request.jobs;
        return startWaiting();
    }
    const std::string& id = request.run.id;
    if (request.kind == Request::Kill) {
        if (auto found = rows_.find(id); found != rows_.end()) {
            signalGroup(found->second.pid, request.signal);
            return;
        }
        for (auto at = waiting_.begin(); at != waiting_.end(); ++at)
            if (at->id == id) {
                waiting_.erase(at);
                say("failed " + id + " " + std::to_string(ECANCELED));
                return;
            }
        return;  // ended already: nothing is sent
    }
    if (request.kind == Request::Runs) {
        for (std::size_t i = 0; i < request.runs.size(); ++i) {
            if (!request.refusals[i].empty()) refuse(request.runs[i].id, request.refusals[i]);
            else enqueue(request.runs[i]);
        }
    } else {
        enqueue(request.run);
    }
    startWaiting();
}

void Server::enqueue(RunRequest& run) {
    bool inUse = rows_.count(run.id) > 0;
    for (const auto& other : waiting_) inUse = inUse || other.id == run.id;
    if (inUse) return refuse(run.id, "ID \"" + run.id + "\" is in use");
    waiting_.push_back(std::move(run));
}

void Server::startWaiting() {
    while (!waiting_.empty() && (jobs_ == 0 || rows_.size() < jobs_)) {
        RunRequest request = std::move(waiting_.front());
        waiting_.pop_front();
        launch(request);
    }
}

void Server::launch(RunRequest& request) {
    int error = 0;
    const int input = inputPipe(request.input, error);
    int errors[2] = {-1, -1};
    if (input >= 0 && pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) error = errno;
    pid_t pid = -1;
    const pid_t server = getpid();
    if (!error && (pid = fork()) < 0) error = errno;
    if (pid == 0) {
        // A run never outlives the server, even one killed outright.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != server) _exit(127);
        child(request, input, errors[1]);
    }
    if (input >= 0) close(input);
    if (errors[1] >= 0) close(errors[1]);
    if (pid > 0) {
        // Also here, so that a signal sent before the child has run reaches its group.
        setpgid(pid, pid);
        rows_[request.id] = Row{pid, errors[0], false};
        byPid_[pid] = request.id;
        return;
    }
    if (errors[0] >= 0) close(errors[0]);
    say("failed " + request.id + " " + std::to_string(error));
}

void Server::child(RunRequest& request, int input, int errors) {
    auto fail = [errors](int error) {
        while (write(errors, &error, sizeof error) < 0 && errno == EINTR) {}
        _exit(127);
    };
    if (setpgid(0, 0) != 0) fail(errno);
    umask(request.mask);
    if (chdir(request.cwd.c_str()) != 0) fail(errno);
    for (const auto& dir : request.dirs)
        if (mkdir(dir.c_str(), 0777) != 0) fail(errno);
    for (const auto& copy : request.copies)
        if (const int error = copyFile(copy.first, copy.second)) fail(error);
    // Never waits for a reader: a FIFO without one fails with ENXIO.
    const int output = open(request.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (output < 0) fail(errno);
    if (fcntl(output, F_SETFL, fcntl(output, F_GETFL) & ~O_NONBLOCK) != 0) fail(errno);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0)
        fail(errno);
    // Every other descriptor goes (a run of its own starts with three),
    // the report pipe last, closed unwritten.
    if (errors > 3) close_range(3, static_cast<unsigned>(errors) - 1, 0);
    close_range(static_cast<unsigned>(errors) + 1, ~0U, 0);
    // Exactly the given entries, in an array of its own as a new process has.
    std::vector<char*> env;
    for (auto& entry : request.env) env.push_back(entry.data());
    env.push_back(nullptr);
    environ = env.data();
    std::vector<char*> argv;
    for (auto& word : request.argv) argv.push_back(word.data());
    argv.push_back(nullptr);
    sigaction(SIGPIPE, &startPipeAction, nullptr);
    close(errors);
    sigprocmask(SIG_SETMASK, &startMask, nullptr);
    std::exit(task_(static_cast<int>(request.argv.size()), argv.data()));
}

// Reads what the set-up of a run said: an errno (failed), or the end of the
// pipe unwritten (started). Nothing yet while it is still setting up.
void Server::finishSetup(const std::string& id, Row& row) {
    int error = 0;
    ssize_t got;
    while ((got = read(row.setup, &error, sizeof error)) < 0 && errno == EINTR) {}
    if (got < 0 && errno == EAGAIN) return;
    close(row.setup);
    row.setup = -1;
    if (got == sizeof error) {
        row.failed = true;
        say("failed " + id + " " + std::to_string(error));
    } else {
        say("started " + id + " " + std::to_string(row.pid));
    }
}

void Server::reap() {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        const pid_t pid = info.si_pid;
        // What is left of its group ends with it; the group's number stays
        // taken until the leader is reaped, so no other process is hit.
        kill(-pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        auto found = byPid_.find(pid);
        if (found == byPid_.end()) continue;
        const std::string id = found->second;
        Row& row = rows_[id];
        if (row.setup >= 0) finishSetup(id, row);
        if (!row.failed) {
            const int code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
            say("ended " + id + " " + std::to_string(code));
        }
        rows_.erase(id);
        byPid_.erase(found);
    }
}

// Takes the signals that have come: SIGCHLD reaps, the others stop the server.
void Server::readSignals() {
    signalfd_siginfo info;
    bool child = false;
    while (read(signals_, &info, sizeof info) == sizeof info) {
        child = child || info.ssi_signo == SIGCHLD;
        stop_ = stop_ || info.ssi_signo != SIGCHLD;
    }
    if (child) reap();
}

void Server::stopAll() {
    for (const auto& waiting : waiting_) say("failed " + waiting.id + " " + std::to_string(ECANCELED));
    waiting_.clear();
    for (const auto& entry : rows_) signalGroup(entry.second.pid, SIGTERM);
    const time_t deadline = monotonicSeconds() + kGraceSeconds;
    bool killed = false;
    while (!rows_.empty()) {
        if (!killed && monotonicSeconds() >= deadline) {
            for (const auto& entry : rows_) signalGroup(entry.second.pid, SIGKILL);
            killed = true;
        }
        pollfd events[2] = {{signals_, POLLIN, 0}, {STDOUT_FILENO, POLLOUT, 0}};
        const nfds_t count = pending_.empty() || outputGone_ ? 1 : 2;
        if (poll(events, count, killed ? 1000 : 200) > 0) {
            signalfd_siginfo info;
            while (read(signals_, &info, sizeof info) == sizeof info) {}
            if (count == 2 && events[1].revents) flush();
        }
        reap();
    }
    flush();
}

int Server::run() {
    sigset_t handled;
    sigemptyset(&handled);
    for (int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, number);
    sigprocmask(SIG_BLOCK, &handled, &startMask);
    signals_ = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &startPipeAction);
    if (signals_ < 0) {
        std::fprintf(stderr, "zormkarf-rows: cannot receive signals: %s\n", std::strerror(errno));
        return 2;
    }
    const int outputFlags = fcntl(STDOUT_FILENO, F_GETFL);
    if (outputFlags >= 0) fcntl(STDOUT_FILENO, F_SETFL, outputFlags | O_NONBLOCK);

    char chunk[65536];
    int status = 0;
    while (!stop_) {
        std::vector<pollfd> events = {{STDIN_FILENO, POLLIN, 0}, {signals_, POLLIN, 0},
                                      {STDOUT_FILENO, static_cast<short>(pending_.empty() ? 0 : POLLOUT), 0}};
        std::vector<std::string> settingUp;
        for (const auto& entry : rows_)
            if (entry.second.setup >= 0) {
                events.push_back({entry.second.setup, POLLIN, 0});
                settingUp.push_back(entry.first);
            }
        if (poll(events.data(), events.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (events[1].revents & POLLIN) {
            readSignals();
            if (stop_) break;
            startWaiting();
        }
        if (events[2].revents) flush();
        for (std::size_t i = 0; i < settingUp.size(); ++i)
            if (events[3 + i].revents)
                if (auto found = rows_.find(settingUp[i]); found != rows_.end() && found->second.setup >= 0)
                    finishSetup(found->first, found->second);
        if (!(events[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            if (!buffer_.empty()) {
                std::fprintf(stderr, "zormkarf-rows: malformed request: the input ended inside a request\n");
                status = 2;
            }
            break;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        std::size_t at = 0;
        Request request;
        std::string problem;
        Frame frame = Frame::Incomplete;
        // A signal to stop is heeded between any two requests.
        while (!stop_ && (frame = readRequest(buffer_, at, request, problem)) == Frame::Taken) {
            take(request);
            readSignals();
        }
        buffer_.erase(0, at);
        if (stop_) break;
        startWaiting();
        if (frame == Frame::Malformed) {
            std::fprintf(stderr, "zormkarf-rows: malformed request: %s\n", problem.c_str());
            status = 2;
            break;
        }
    }
    stopAll();
    if (outputFlags >= 0) fcntl(STDOUT_FILENO, F_SETFL, outputFlags);
    return status;
}

}  // namespace

int serveRows(TaskFunction task) { return Server(task).run(); }
