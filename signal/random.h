#pragma once
// The process-wide random generator: 15-bit uniform draws from a linear congruential
// generator (the classic ANSI C recurrence), inlined for the synthesis' inner loops.
// Seeded once per process (randomSeed); tests seed it explicitly.

#include <cstdint>

namespace spdetail {
inline uint32_t randomState = 1;
}

void randomSeed(uint32_t seed);

// Integer in 0 .. 32767.
inline int randomDraw15() {
    spdetail::randomState = spdetail::randomState * 1103515245u + 12345u;
    return static_cast<int>((spdetail::randomState >> 16) & 0x7fff);
}

// Uniform in [0, 1): a 15-bit draw divided by 32768.
inline double randomUniform() { return randomDraw15() / 32768.0; }

// Gaussian with mean m and standard deviation s: m + s * (sum of 12 uniform draws - 6).
inline double randomGauss(double m, double s) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += randomDraw15();
    return m + s * (sum / 32768.0 - 6.0);
}
