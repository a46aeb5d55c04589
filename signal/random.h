#pragma once
// The random generator: 15-bit uniform draws from a linear congruential generator (the
// classic ANSI C recurrence), inlined for the synthesis' inner loops. Each thread has its
// own state, starting at 1; the process seeds its main thread once (randomSeed), tests seed
// it explicitly, and a parallel computation hands each worker the state at which its share
// of the stream starts (randomStateAfter), so the values drawn do not depend on the threads.

#include <cstdint>

namespace spdetail {
inline thread_local uint32_t randomState = 1;
}

// Sets the calling thread's state.
void randomSeed(uint32_t seed);

// The calling thread's state.
inline uint32_t randomCurrentState() { return spdetail::randomState; }

// The state `steps` draws of randomDraw15 after `state` (steps taken modulo 2^32, the
// generator's period), in O(log steps).
uint32_t randomStateAfter(uint32_t state, uint64_t steps);

// Integer in 0 .. 32767.
inline int randomDraw15() {
    spdetail::randomState = spdetail::randomState * 1103515245u + 12345u;
    return static_cast<int>((spdetail::randomState >> 16) & 0x7fff);
}

// Uniform in [0, 1): a 15-bit draw divided by 32768.
inline double randomUniform() { return randomDraw15() / 32768.0; }

// Gaussian with mean m and standard deviation s: m + s * (sum of 12 uniform draws - 6).
// Draws 12 values (kRandomDrawsPerGauss).
constexpr uint64_t kRandomDrawsPerGauss = 12;
inline double randomGauss(double m, double s) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += randomDraw15();
    return m + s * (sum / 32768.0 - 6.0);
}
