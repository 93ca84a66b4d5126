#include "row_server.h"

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
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kGraceSeconds = 10;
constexpr std::size_t kLongestField = 1 << 26;

struct RunRequest {
    std::string id, cwd, output, input;
    bool session = false;
    mode_t mask = 022;
    std::vector<std::string> argv, env;
};

// What the children get back: the server's state as it was started.
sigset_t startMask;
struct sigaction startPipeAction;

void report(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // the reader is gone; the end of input stops the server
        done += static_cast<std::size_t>(wrote);
    }
}

// Reads fields from the input buffer; the request is taken only when complete.
class FieldReader {
public:
    FieldReader(const std::string& buffer, std::size_t at) : buffer_(buffer), at_(at) {}
    // 1 with the next field in out, 0 when the buffer ends first, -1 for bytes that are no field.
    int next(std::string& out) {
        std::size_t length = 0, digits = 0;
        std::size_t at = at_;
        for (; at < buffer_.size() && buffer_[at] != ':'; ++at, ++digits) {
            if (buffer_[at] < '0' || buffer_[at] > '9' || digits >= 9) return -1;
            length = length * 10 + static_cast<std::size_t>(buffer_[at] - '0');
        }
        if (at == buffer_.size()) return 0;
        if (digits == 0 || length > kLongestField) return -1;
        if (buffer_.size() - at - 1 < length) return 0;
        out.assign(buffer_, at + 1, length);
        at_ = at + 1 + length;
        return 1;
    }
    int count(std::size_t& out) {
        std::string text;
        const int got = next(text);
        if (got != 1) return got;
        if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        out = std::stoul(text);
        return 1;
    }
    int list(std::vector<std::string>& out) {
        std::size_t size = 0;
        if (const int got = count(size); got != 1) return got;
        out.resize(size);
        for (auto& item : out)
            if (const int got = next(item); got != 1) return got;
        return 1;
    }
    std::size_t at() const { return at_; }

private:
    const std::string& buffer_;
    std::size_t at_;
};

class Server {
public:
    explicit Server(TaskFunction task) : task_(task) {}
    int run();

private:
    // 1 when a request was taken from the buffer, 0 when it is not complete, -1 on bad bytes.
    int takeRequest();
    void start(RunRequest& request);
    [[noreturn]] void child(RunRequest& request, int input, int errors);
    void reap();
    void stopAll();

    TaskFunction task_;
    int signals_ = -1;
    std::string buffer_;
    std::map<pid_t, std::string> running_;  // pid -> id
    std::map<std::string, pid_t> byId_;
};

int Server::takeRequest() {
    FieldReader reader(buffer_, 0);
    std::string kind;
    if (const int got = reader.next(kind); got != 1) return got;
    if (kind == "kill") {
        std::string id, number;
        for (std::string* field : {&id, &number})
            if (const int got = reader.next(*field); got != 1) return got;
        buffer_.erase(0, reader.at());
        const int signal = std::atoi(number.c_str());
        if (auto found = byId_.find(id); found != byId_.end() && signal > 0) kill(found->second, signal);
        return 1;
    }
    if (kind != "run") return -1;
    RunRequest request;
    std::string session, mask;
    for (std::string* field : {&request.id, &request.cwd, &request.output, &request.input, &session, &mask})
        if (const int got = reader.next(*field); got != 1) return got;
    if (const int got = reader.list(request.argv); got != 1) return got;
    if (const int got = reader.list(request.env); got != 1) return got;
    buffer_.erase(0, reader.at());
    if (request.argv.empty() || byId_.count(request.id)) return -1;
    request.session = session == "1";
    request.mask = static_cast<mode_t>(std::strtoul(mask.c_str(), nullptr, 8) & 0777);
    start(request);
    return 1;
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

void Server::start(RunRequest& request) {
    int error = 0;
    const int input = inputPipe(request.input, error);
    int errors[2] = {-1, -1};
    if (input >= 0 && pipe2(errors, O_CLOEXEC) != 0) error = errno;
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
        // The child writes its errno here if it cannot set up the run, and
        // closes its end unwritten just before the run starts.
        int childError = 0;
        ssize_t got;
        while ((got = read(errors[0], &childError, sizeof childError)) < 0 && errno == EINTR) {}
        if (got == sizeof childError) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            error = childError;
        } else {
            running_[pid] = request.id;
            byId_[request.id] = pid;
            report("started " + request.id + " " + std::to_string(pid));
        }
    }
    if (errors[0] >= 0) close(errors[0]);
    if (error) report("failed " + request.id + " " + std::to_string(error));
}

void Server::child(RunRequest& request, int input, int errors) {
    auto fail = [errors](int error) {
        while (write(errors, &error, sizeof error) < 0 && errno == EINTR) {}
        _exit(127);
    };
    if (request.session && setsid() < 0) fail(errno);
    if (chdir(request.cwd.c_str()) != 0) fail(errno);
    const int output = open(request.output.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (output < 0) fail(errno);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0)
        fail(errno);
    // Every other descriptor goes (a run of its own starts with three),
    // the report pipe last, closed unwritten.
    if (errors > 3) close_range(3, static_cast<unsigned>(errors) - 1, 0);
    close_range(static_cast<unsigned>(errors) + 1, ~0U, 0);
    umask(request.mask);
    // Exactly the given entries, in an array of its own as a new process has.
    std::vector<char*> env;
    for (auto& entry : request.env)
        if (entry.find('=') != std::string::npos) env.push_back(entry.data());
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

void Server::reap() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        auto found = running_.find(pid);
        if (found == running_.end()) continue;
        const int code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
        report("ended " + found->second + " " + std::to_string(code));
        byId_.erase(found->second);
        running_.erase(found);
    }
}

void Server::stopAll() {
    for (const auto& entry : running_) kill(entry.first, SIGTERM);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t deadline = now.tv_sec + kGraceSeconds;
    bool killed = false;
    while (!running_.empty()) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!killed && now.tv_sec >= deadline) {
            for (const auto& entry : running_) kill(entry.first, SIGKILL);
            killed = true;
        }
        pollfd wait{signals_, POLLIN, 0};
        if (poll(&wait, 1, killed ? -1 : 200) > 0) {
            signalfd_siginfo info;
            while (read(signals_, &info, sizeof info) == sizeof info) {}
        }
        reap();
    }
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
    if (signals_ < 0) return 2;

    char chunk[65536];
    int status = 0;
    for (;;) {
        pollfd events[2] = {{STDIN_FILENO, POLLIN, 0}, {signals_, POLLIN, 0}};
        if (poll(events, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (events[1].revents & POLLIN) {
            signalfd_siginfo info;
            bool stop = false;
            while (read(signals_, &info, sizeof info) == sizeof info)
                stop = stop || info.ssi_signo != SIGCHLD;
            reap();
            if (stop) break;
        }
        if (events[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(got));
            int taken;
            while ((taken = takeRequest()) == 1) {}
            if (taken < 0) {
                status = 2;
                break;
            }
        }
    }
    stopAll();
    return status;
}

}  // namespace

int serveRows(TaskFunction task) { return Server(task).run(); }
