// Signal layer timings: one 1024-point transform pair (complex, and real r2c + c2r) and
// one million Gaussian draws, each averaged over many repetitions.
#include <chrono>
#include <cstdio>
#include <vector>

#include "signal/fft.h"
#include "signal/random.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

volatile double sink;  // keeps results alive

}  // namespace

int main() {
    const long n = 1024;
    FftPlan* plan = xfftplan(n);
    std::vector<double> re(n), im(n), x(n);
    randomSeed(1);
    for (long i = 0; i < n; ++i) {
        // x starts as a copy of re, so the real transforms below begin with the same samples as
        // the complex ones.
        re[i] = x[i] = randomUniform() - 0.5;
        im[i] = randomUniform() - 0.5;
    }

    const int pairs = 100000;
    Clock::time_point t = Clock::now();
    for (int r = 0; r < pairs; ++r) {
        // The inverse takes the arrays the forward call has just worked on, and each pair
        // continues from the last one's result.
        fftforward(plan, re.data(), im.data());
        fftinverse(plan, re.data(), im.data());
    }
    double complexPair = secondsSince(t) / pairs;
    // The volatile store makes the result count as used, so the loop cannot be dropped as dead
    // code.
    sink = re[1];

    // A real signal's spectrum is mirrored, so n / 2 + 1 = 513 bins hold it all.
    std::vector<double> hr(n / 2 + 1), hi(n / 2 + 1);
    t = Clock::now();
    for (int r = 0; r < pairs; ++r) {
        fftforwardreal(plan, x.data(), hr.data(), hi.data());
        fftinversereal(plan, hr.data(), hi.data(), x.data());
    }
    double realPair = secondsSince(t) / pairs;
    sink = x[1];
    fftfree(plan);

    const int rounds = 20;
    const int draws = 1000000;
    double sum = 0;
    t = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < draws; ++i) sum += randomGauss(0.0, 1.0);
    }
    // Divided by rounds, not draws, giving the time of one million draws: 20 rounds in 0.2 s are
    // 10 ms.
    double gauss = secondsSince(t) / rounds;
    sink = sum;

    std::printf("fft 1024 complex forward+inverse: %.2f us\n", complexPair * 1e6);
    std::printf("fft 1024 real r2c+c2r:            %.2f us\n", realPair * 1e6);
    std::printf("10^6 Gaussian draws:              %.2f ms\n", gauss * 1e3);
    return 0;
}
