#pragma once
// ThreadPool: a fixed set of worker threads that run the iterations of a loop. The calling
// thread takes part, so a pool of one thread starts no thread at all.
//
// Loops come in quick succession (a synthesis runs thousands of short ones), so a worker
// that has finished one waits for the next by spinning for a short while before it sleeps,
// the caller wakes sleepers only when there are any, and a loop ends when its iterations
// are done, without waiting for workers that took none.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
public:
    // threads >= 1 in all (values below 1 count as 1): the caller and threads - 1 workers.
    // When the system refuses a thread (a process limit, `ulimit -u` or `-v`), the pool
    // keeps the workers it has, down to none, and says so once per process on the printer
    // stream: "warning: cannot start more than N of M threads (REASON); going on with N"
    // (after the program's name, spSetPrinterProgram).
    // Every loop's results are the same with any number of threads.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs task(i, thread) once for every i in 0 .. count - 1, spread over the threads
    // (thread 0 = the caller, 1 .. size() - 1 the workers; one thread runs one task at a
    // time, so per-thread state indexed by `thread` needs no lock), and returns when all
    // have finished. Iterations are taken in increasing order but finish in any order. The
    // task must not throw. Call from one thread at a time.
    void parallelFor(long count, const std::function<void(long, int)>& task);
    // parallelFor that first runs beside() on the calling thread once the workers can start
    // on the tasks; the caller then takes tasks too. beside must not use the pool.
    void parallelForBeside(long count, const std::function<void(long, int)>& task,
                           const std::function<void()>& beside);

    // For tests: after `starts` more workers have started (any pool), every start fails as
    // the system's refusal would; below 0, starts never fail (the default).
    static void failStartsAfterForTesting(int starts);

private:
    // One loop. Its slot is reused two loops later, so a worker that looks at a loop that
    // has moved on reads these as atomics and finds the loop's number changed.
    struct Loop {
        std::atomic<const std::function<void(long, int)>*> task{nullptr};
        std::atomic<long> count{0};
    };

    void workerLoop(int thread);
    // Takes and runs iterations of loop `round` until it has none left.
    void runShare(uint64_t round, int thread);
    // Spins until `done` holds or the spin time is over; whether it holds.
    template <typename Done>
    static bool spinUntil(Done done);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    Loop loops_[2];  // by the loop number's parity
    // Each on a cache line of its own: spinning threads read state_ and finished_ while the
    // others take iterations.
    // The current loop's number (high 32 bits) and its next iteration to hand out (low 32).
    alignas(64) std::atomic<uint64_t> state_{0};
    alignas(64) std::atomic<long> finished_{0};   // iterations of the current loop done
    alignas(64) std::atomic<int> sleepers_{0};    // workers asleep on start_
    std::atomic<bool> callerAsleep_{false};       // the caller asleep on done_
    std::atomic<bool> stop_{false};
};
