#include "signal/thread_pool.h"

#include <chrono>

namespace {

// How long a thread spins for the next loop (or the end of one) before it sleeps: longer
// than the serial stretches between the loops of a synthesis, short enough that an idle
// pool soon stops using the processors.
constexpr auto kSpinTime = std::chrono::microseconds(200);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

template <typename Done>
bool ThreadPool::spinUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    while (true) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

ThreadPool::ThreadPool(int threads) {
    for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t] { workerLoop(t); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void ThreadPool::runShare(int thread) {
    // task_ and count_ were set before the round started and stay until every thread is done.
    for (long i = next_.fetch_add(1, std::memory_order_relaxed); i < count_;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
        (*task_)(i, thread);
    }
}

void ThreadPool::workerLoop(int thread) {
    uint64_t seen = 0;
    while (true) {
        auto started = [&] { return stop_.load() || round_.load() != seen; };
        if (!spinUntil(started)) {
            // Counted as a sleeper before the round is checked under the lock: a caller that
            // starts a round after this sees the count and wakes it through the lock.
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            start_.wait(lock, started);
            --sleepers_;
        }
        if (stop_.load()) return;
        seen = round_.load();
        runShare(thread);
        if (busy_.fetch_sub(1) == 1 && callerAsleep_.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

void ThreadPool::parallelFor(long count, const std::function<void(long, int)>& task) {
    if (count <= 0) return;
    if (workers_.empty() || count == 1) {
        for (long i = 0; i < count; ++i) task(i, 0);
        return;
    }
    // No worker is in a loop now, so these are read by none until the round changes.
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_.store(static_cast<int>(workers_.size()));
    round_.fetch_add(1);
    if (sleepers_.load() > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        start_.notify_all();
    }
    runShare(0);
    auto finished = [&] { return busy_.load() == 0; };
    if (!spinUntil(finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        callerAsleep_ = true;
        done_.wait(lock, finished);
        callerAsleep_ = false;
    }
    task_ = nullptr;
}
