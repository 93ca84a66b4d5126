// Loops whose iterations run on several threads, and the number of threads
// the task uses.
#ifndef ZOR_PARALLEL_H
#define ZOR_PARALLEL_H

#include <cstddef>
#include <functional>
#include <string>

// The largest thread count ZORMKARF_THREADS may name.
inline constexpr unsigned kMaxThreads = 1024;

// The cores this process may run on (its CPU affinity mask), at least 1.
unsigned coresAvailable();

// The thread count asked for: ZORMKARF_THREADS when it is set and not empty,
// else coresAvailable(). Returns false, with `error` saying why, when the
// variable holds anything but a whole number from 1 to kMaxThreads.
bool threadsAsked(unsigned& threads, std::string& error);

// The least work (in vectorised powers or square roots, a few nanoseconds
// each) that pays for one more thread. A run starts its pool afresh, and on
// the typical point-source run (some 350 000 powers) eight threads cost
// about 6 ms more CPU than one or two, for no shorter run.
inline constexpr std::size_t kWorkPerThread = 200000;

// The threads worth using for `work` such operations: `threads`, or fewer
// (down to 1) when each would get less than kWorkPerThread.
unsigned threadsForWork(std::size_t work, unsigned threads);

// Calls body(i, worker) once for every i in [0, count), on up to `threads`
// threads, the calling one among them; `worker` (below `threads`) names the
// thread, so that each can keep scratch space of its own. Iterations are
// handed out one at a time in no fixed order: the body must not depend on
// which thread runs it or when. The threads besides the caller come from one
// pool that the process starts once and every loop shares; a loop started
// while another runs on the pool (from another thread or from a body) runs
// on its caller alone. If threads cannot be started, the ones that did (at
// least the caller) do all the work. The first exception a body throws stops
// the hand-out and is rethrown here once every thread is done.
// REQUIRES: threads >= 1; body is safe to call from several threads at once.
void parallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index, unsigned worker)>& body);

#endif
