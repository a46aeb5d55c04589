#pragma once
// Small numeric helpers shared by the estimators.

#include <vector>

#include "signal/fft.h"
#include "signal/thread_pool.h"

namespace analysis {

constexpr double kPi = 3.14159265358979323846;

inline long nextPowerOfTwo(long n) {
    long p = 2;
    while (p < n) p *= 2;
    return p;
}

// Calls fn(first, last) for every run of consecutive voiced frames (f0 > 0), bounds
// inclusive, in order. fn may change the values inside its run.
template <typename Fn>
void forEachVoicedRun(const std::vector<double>& f0, Fn fn) {
    const long n = static_cast<long>(f0.size());
    long i = 0;
    while (i < n) {
        if (f0[i] <= 0.0) {
            ++i;
            continue;
        }
        long end = i;
        while (end + 1 < n && f0[end + 1] > 0.0) ++end;
        fn(i, end);
        i = end + 1;
    }
}

// Runs task(i, thread) for i = 0 .. count - 1: on the pool's threads when there is a
// pool, else in order on this thread (thread 0).
template <typename Task>
void forEachFrame(ThreadPool* pool, long count, Task task) {
    if (pool == nullptr || pool->size() <= 1 || count <= 1) {
        for (long i = 0; i < count; ++i) task(i, 0);
        return;
    }
    pool->parallelFor(count, task);
}

// The threads forEachFrame may use with this pool (per-thread state is indexed 0 .. n - 1).
inline int frameThreads(const ThreadPool* pool) { return pool != nullptr ? pool->size() : 1; }

// FFT handles of lengths 2^k, made on first use and kept for the life of the set.
class FftPlans {
public:
    FftPlans() = default;
    ~FftPlans() {
        for (FftPlan* p : plans_) fftfree(p);
    }
    FftPlans(const FftPlans&) = delete;
    FftPlans& operator=(const FftPlans&) = delete;

    // The handle of length n (a power of two >= 2).
    FftPlan* get(long n) {
        int e = 0;
        while ((1L << e) < n) ++e;
        if (static_cast<int>(plans_.size()) <= e) plans_.resize(e + 1, nullptr);
        if (plans_[e] == nullptr) plans_[e] = xfftplan(1L << e);
        return plans_[e];
    }

private:
    std::vector<FftPlan*> plans_;
};

}  // namespace analysis
