#pragma once
// ThreadPool: a fixed set of worker threads that run the iterations of a loop. The calling
// thread takes part, so a pool of one thread starts no thread at all.
//
// Loops come in quick succession (a synthesis runs thousands of short ones), so a worker
// that has finished one waits for the next by spinning for a short while before it sleeps,
// and the caller wakes sleepers only when there are any: a loop that starts while the
// workers still spin costs no system call.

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

private:
    void workerLoop(int thread);
    void runShare(int thread);
    // Spins until `done` holds or the spin time is over; whether it holds.
    template <typename Done>
    static bool spinUntil(Done done);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(long, int)>* task_ = nullptr;
    long count_ = 0;
    // Each on a cache line of its own: spinning threads read round_ and busy_ while the
    // others take iterations from next_.
    alignas(64) std::atomic<long> next_{0};       // next iteration to hand out
    alignas(64) std::atomic<int> busy_{0};        // workers still in the current loop
    alignas(64) std::atomic<uint64_t> round_{0};  // increases with every loop; workers wait for a new round
    std::atomic<bool> stop_{false};
    alignas(64) std::atomic<int> sleepers_{0};    // workers asleep on start_
    std::atomic<bool> callerAsleep_{false};       // the caller asleep on done_
};
