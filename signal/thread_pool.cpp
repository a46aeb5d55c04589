#include "signal/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "signal/printer.h"

namespace {

// How long a thread spins for the next loop (or the end of one) before it sleeps: longer
// than the serial stretches between the loops of a synthesis, short enough that an idle
// pool soon stops using the processors. After the first part of it the thread yields
// between looks, so that on a busy machine the threads with work run.
constexpr auto kSpinTime = std::chrono::microseconds(300);
constexpr auto kPauseTime = std::chrono::microseconds(30);

// Iterations handed out per loop at most: the loop number shares their word.
constexpr long kMaxLoopIterations = long{1} << 31;

// Starts left before the testing seam refuses one; below 0 the seam is off.
std::atomic<int> gStartsLeft{-1};
std::atomic<bool> gRefusalReported{false};

// Throws as std::thread does when the system cannot start a thread, if the seam says so.
void checkStartAllowed() {
    int left = gStartsLeft.load();
    while (left >= 0) {
        if (left == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start refused for a test");
        if (gStartsLeft.compare_exchange_weak(left, left - 1)) return;
    }
}

inline uint64_t roundOf(uint64_t state) { return state >> 32; }
inline long indexOf(uint64_t state) { return static_cast<long>(state & 0xffffffffu); }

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
    const auto begun = std::chrono::steady_clock::now();
    while (true) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            relax();
        }
        const auto spun = std::chrono::steady_clock::now() - begun;
        if (spun >= kSpinTime) return done();
        if (spun >= kPauseTime) std::this_thread::yield();
    }
}

void ThreadPool::failStartsAfterForTesting(int starts) { gStartsLeft = starts; }

ThreadPool::ThreadPool(int threads) {
    workers_.reserve(static_cast<size_t>(std::max(threads - 1, 0)));
    for (int t = 1; t < threads; ++t) {
        try {
            checkStartAllowed();
            workers_.emplace_back([this, t] { workerLoop(t); });
        } catch (const std::system_error& e) {
            if (!gRefusalReported.exchange(true)) {
                spMessage("warning: cannot start more than %d of %d threads (%s); going on with %d\n", t, threads,
                          std::strerror(e.code().value()), t);
            }
            break;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void ThreadPool::runShare(uint64_t round, int thread) {
    Loop& loop = loops_[round & 1];
    uint64_t s = state_.load(std::memory_order_acquire);
    while (roundOf(s) == round) {
        // While the state still holds this round, the loop's slot holds this loop.
        const long count = loop.count.load(std::memory_order_relaxed);
        const long i = indexOf(s);
        if (i >= count) return;
        if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_acquire)) continue;
        (*loop.task.load(std::memory_order_relaxed))(i, thread);
        if (finished_.fetch_add(1) + 1 == count && callerAsleep_.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
        s = state_.load(std::memory_order_acquire);
    }
}

void ThreadPool::workerLoop(int thread) {
    uint64_t seen = 0;  // the last loop this worker looked at
    while (true) {
        auto started = [&] { return stop_.load() || roundOf(state_.load()) != seen; };
        if (!spinUntil(started)) {
            // Counted as a sleeper before the loop number is checked under the lock: a caller
            // that starts a loop after this sees the count and wakes it through the lock.
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            start_.wait(lock, started);
            --sleepers_;
        }
        if (stop_.load()) return;
        seen = roundOf(state_.load());
        runShare(seen, thread);
    }
}

void ThreadPool::parallelFor(long count, const std::function<void(long, int)>& task) {
    parallelForBeside(count, task, nullptr);
}

void ThreadPool::parallelForBeside(long count, const std::function<void(long, int)>& task,
                                   const std::function<void()>& beside) {
    if (workers_.empty() || count <= 1) {
        if (beside) beside();
        for (long i = 0; i < count; ++i) task(i, 0);
        return;
    }
    if (count > kMaxLoopIterations) {
        if (beside) beside();
        for (long first = 0; first < count; first += kMaxLoopIterations) {
            const long n = std::min(kMaxLoopIterations, count - first);
            parallelFor(n, [&task, first](long i, int thread) { task(first + i, thread); });
        }
        return;
    }
    // The previous loop is done, so only workers that find its iterations gone look at the
    // state now; the slot written here was last used two loops ago.
    const uint64_t round = (roundOf(state_.load()) + 1) & 0xffffffffu;
    Loop& loop = loops_[round & 1];
    loop.task.store(&task, std::memory_order_relaxed);
    loop.count.store(count, std::memory_order_relaxed);
    finished_.store(0);
    state_.store(round << 32);  // publishes the slot and the count
    const int asleep = sleepers_.load();
    if (asleep > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count - 1 >= asleep) {
            start_.notify_all();
        } else {
            for (long i = 0; i < count - 1; ++i) start_.notify_one();
        }
    }
    if (beside) beside();
    runShare(round, 0);
    auto finished = [&] { return finished_.load() == count; };
    if (!spinUntil(finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        callerAsleep_ = true;
        done_.wait(lock, finished);
        callerAsleep_ = false;
    }
}
