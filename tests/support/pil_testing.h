// Helpers shared by the parameter library's tests.
#ifndef ZOR_TEST_PIL_TESTING_H
#define ZOR_TEST_PIL_TESTING_H

#include "fixtures.h"
#include "pil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// PILInit with the words as argv (word 0 included).
inline int initWithWords(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return PILInit(static_cast<int>(words.size()), argv.data());
}

// PILInit of `program` followed by the words.
inline int initProgram(const std::string& program, std::vector<std::string> words) {
    words.insert(words.begin(), program);
    return initWithWords(std::move(words));
}

// Standard input becomes a pipe holding `text`; end of input follows it.
inline void feedStdin(const std::string& text) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);
}

// A logger function for PILSetLoggerFunction that records every message and
// answers with `result`.
struct LoggedMessages {
    inline static std::vector<std::string> lines;
    inline static int result = 0;
    static int logger(char* message) {
        lines.emplace_back(message);
        return result;
    }
};

// Standard output redirected into a file for the life of the object.
class CapturedStdout {
public:
    CapturedStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = ::open((dir_ / "out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~CapturedStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    std::string text() {
        std::fflush(stdout);
        return readText(dir_ / "out");
    }

private:
    TempDir dir_;
    int saved_ = -1;
};

#endif
