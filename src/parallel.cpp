#include "parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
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

namespace {

// Helper threads started once and kept for the rest of the process, so that
// every parallel step of a run shares them instead of starting its own. One
// loop runs on the pool at a time; a loop asked for while another runs (from
// another thread, or from inside a body) runs on its caller alone.
class Pool {
public:
    // Runs job(w) on helpers w = 1 .. min(helpers, the threads to be had),
    // starting threads as needed, while the caller runs job(0); returns once
    // every helper is done. False (nothing run) when the pool is busy.
    bool run(unsigned helpers, const std::function<void(unsigned)>& job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (busy_) return false;
            busy_ = true;
            while (workers_.size() < helpers) {
                try {
                    const unsigned index = static_cast<unsigned>(workers_.size()) + 1;
                    workers_.emplace_back([this, index] { serve(index); });
                } catch (const std::system_error&) {
                    break;  // no more threads to be had: the ones running share the work
                }
            }
            job_ = &job;
            wanted_ = std::min<unsigned>(helpers, static_cast<unsigned>(workers_.size()));
            running_ = wanted_;
            ++generation_;
        }
        wake_.notify_all();
        job(0);
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [this] { return running_ == 0; });
        job_ = nullptr;
        busy_ = false;
        return true;
    }

private:
    void serve(unsigned index) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return generation_ != seen; });
            seen = generation_;
            if (index > wanted_) continue;
            const std::function<void(unsigned)>* job = job_;
            hold.unlock();
            (*job)(index);
            hold.lock();
            if (--running_ == 0) done_.notify_one();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    const std::function<void(unsigned)>* job_ = nullptr;
    unsigned wanted_ = 0, running_ = 0;
    std::uint64_t generation_ = 0;
    bool busy_ = false;
};

// The pool of this process. Its threads wait for work until the process
// ends, so it is never destroyed; a child forked from a process with a pool
// has none of its threads and starts a pool of its own.
Pool& pool() {
    static std::mutex guard;
    static Pool* current = nullptr;
    static pid_t owner = 0;
    static std::vector<Pool*>* forkedAway = new std::vector<Pool*>;  // reachable, never used again
    std::lock_guard<std::mutex> hold(guard);
    if (current == nullptr || owner != getpid()) {
        if (current != nullptr) forkedAway->push_back(current);
        current = new Pool;
        owner = getpid();
    }
    return *current;
}

}  // namespace

unsigned threadsForWork(std::size_t work, unsigned threads) {
    const std::size_t worth = std::max<std::size_t>(work / kWorkPerThread, 1);
    return static_cast<unsigned>(std::min<std::size_t>(threads, worth));
}

void parallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t, unsigned)>& body) {
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const std::function<void(unsigned)> work = [&](unsigned worker) {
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
    if (helpers == 0 || !pool().run(helpers, work)) work(0);
    if (failure) std::rethrow_exception(failure);
}
