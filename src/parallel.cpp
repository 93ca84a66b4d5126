#include "parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

unsigned coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        // No mask to read (or more CPUs than a cpu_set_t holds): the machine's count.
        const unsigned all = std::thread::hardware_concurrency();
        return all == 0 ? 1 : all;
    }
    const int count = CPU_COUNT(&set);
    return count < 1 ? 1 : static_cast<unsigned>(count);
}

bool threadsAsked(unsigned& threads, std::string& error) {
    const char* value = std::getenv("ZORMKARF_THREADS");
    if (value == nullptr || *value == '\0') {
        threads = coresAvailable();
        return true;
    }
    bool digits = true;
    for (const char* c = value; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
    errno = 0;
    char* end = nullptr;
    const unsigned long parsed = digits ? std::strtoul(value, &end, 10) : 0;
    if (!digits || errno != 0 || parsed < 1 || parsed > kMaxThreads) {
        error = std::string("ZORMKARF_THREADS is \"") + value +
                "\", not a number of threads from 1 to " + std::to_string(kMaxThreads);
        return false;
    }
    threads = static_cast<unsigned>(parsed);
    return true;
}

void parallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t, unsigned)>& body) {
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&](unsigned worker) {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                body(i, worker);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
                next.store(count);
            }
        }
    };
    const unsigned helpers =
        static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)) - 1);
    std::vector<std::thread> started;
    started.reserve(helpers);
    for (unsigned w = 1; w <= helpers; ++w) {
        try {
            started.emplace_back(work, w);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the work
        }
    }
    work(0);
    for (std::thread& t : started) t.join();
    if (failure) std::rethrow_exception(failure);
}
