#include "straight/aperiodic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal/random.h"
#include "straight/synthesis_tables.h"
#include "tests/straight/plain_reference.h"

namespace {

constexpr long kFftl = 1024;
constexpr long kHalf = kFftl / 2 + 1;
constexpr double kFs = 44100.0;

std::vector<long> identityMap() {
    std::vector<long> m(kHalf);
    for (long i = 0; i < kHalf; ++i) m[i] = i;
    return m;
}

// Weights of one row read through the identity frequency map.
void weights(const std::vector<double>& row, double apff, std::vector<double>& aw,
             std::vector<double>& pw) {
    const auto map = identityMap();
    std::vector<long> columns(kHalf);
    ssAperiodicColumns(static_cast<long>(row.size()), apff, map.data(), kFftl, columns.data());
    ssAperiodicWeights(row.data(), columns.data(), kFftl, aw.data(), pw.data());
}

TEST(AperiodicWeights, ConvertDecibelsToShares) {
    struct Case {
        double db, aperiodic, periodic;
    };
    for (Case c : {Case{0.0, 1.0, 0.0}, Case{-20.0, 0.1, std::sqrt(0.99)}, Case{6.0, 1.0, 0.0},
                   Case{-300.0, 1e-15, 1.0}}) {
        std::vector<double> row(kHalf, c.db), aw(kFftl, -1.0), pw(kFftl, -1.0);
        weights(row, 1.0, aw, pw);
        for (long j = 0; j < kFftl; ++j) {
            ASSERT_NEAR(aw[j], c.aperiodic, 1e-12 * (1.0 + c.aperiodic)) << c.db << " " << j;
            ASSERT_NEAR(pw[j], c.periodic, 1e-12) << c.db << " " << j;
        }
    }
}

TEST(AperiodicWeights, PickColumnsByRoundingHalfUp) {
    std::vector<double> aw(kFftl), pw(kFftl);
    // Column c holds -c dB, so the weight tells which column a bin read.
    auto columnRead = [&](long j) { return std::lround(-20.0 * std::log10(aw[j])); };

    std::vector<double> one{-7.0};  // a single column: apff 0, every bin reads it
    weights(one, 0.0, aw, pw);
    for (long j = 0; j < kFftl; ++j) ASSERT_EQ(columnRead(j), 7);

    std::vector<double> row(257);
    for (long c = 0; c < 257; ++c) row[c] = -static_cast<double>(c);
    weights(row, 0.5, aw, pw);
    EXPECT_EQ(columnRead(1), 1);  // 0.5 rounds up
    EXPECT_EQ(columnRead(3), 2);  // 1.5 rounds up
    EXPECT_EQ(columnRead(4), 2);
    EXPECT_EQ(columnRead(512), 256);
    EXPECT_EQ(columnRead(kFftl - 3), 2);  // mirrored

    // A column scale past the last column reads the last one.
    weights(row, 3.0, aw, pw);
    EXPECT_EQ(columnRead(200), 256);
}

TEST(LowCut, UsesOnePeriodOfHanningTapsEachSide) {
    // 50 Hz: T0 882, window of 1764, only the peak and 511 taps each side fit; 200 Hz:
    // T = 220.5 rounds up to 221, the peak and 220 taps each side.
    SynthesisTables* t = xssNewSynthesisTables(kFftl, kFs, 1.0, 70.0, 0.5, 4000.0);
    struct Case {
        double F0;
        long T0, taps;
    };
    for (Case c : {Case{50.0, 882, 511}, Case{200.0, 221, 220}}) {
        plain::rvec w = plain::hanning(2 * c.T0);
        plain::cvec h(kFftl, 0.0);
        h[0] = w[c.T0 - 1];
        double s = w[c.T0 - 1];
        for (long j = 1; j <= c.taps; ++j) {
            h[j] = h[kFftl - j] = w[c.T0 - 1 - j];
            s += 2.0 * w[c.T0 - 1 - j];
        }
        for (auto& v : h) v = -v / s;
        h[0] += 1.0;
        plain::cvec H = plain::fft(h);

        const double* U = ssLowCutResponseCached(t, kFs / c.F0);
        for (long k = 0; k < kHalf; ++k) ASSERT_NEAR(U[k], std::abs(H[k]), 1e-12) << c.F0 << " " << k;
        EXPECT_NEAR(U[0], 0.0, 1e-12);
        EXPECT_NEAR(U[200], 1.0, 0.01);  // 8.6 kHz: far above F0
        // A second look-up of the same period reads the cache and gives the same response.
        EXPECT_EQ(ssLowCutResponseCached(t, kFs / c.F0 + 0.2), U);
    }
    ssFreeSynthesisTables(t);
}

// Gaussians drawn by a call (12 uniform draws each), counted from the state it leaves.
template <typename F>
long gaussiansDrawn(F call) {
    randomSeed(99);
    call();
    const uint32_t after = spdetail::randomState;
    randomSeed(99);
    for (long g = 1; g <= 100000; ++g) {
        randomGauss(0.0, 1.0);
        if (spdetail::randomState == after) return g;
    }
    return -1;
}

TEST(NoiseLengths, BurstAndOnePeriodOfAperiodicNoise) {
    SynthesisTables* t = xssNewSynthesisTables(kFftl, kFs, 1.0, 70.0, 0.5, 4000.0);
    std::vector<double> logRe(kHalf, 0.0), logIm(kHalf, 0.0), y(kFftl);
    EXPECT_EQ(gaussiansDrawn([&] { ssNoiseBurst(t, logRe.data(), logIm.data(), y.data()); }), 44);
    EXPECT_EQ(gaussiansDrawn([&] { ssAperiodicNoiseSpectrum(t, 200.0, 1); }), 221);
    // A period longer than the transform is drawn whole (only its mean reaches the rest).
    EXPECT_EQ(gaussiansDrawn([&] { ssAperiodicNoiseSpectrum(t, 30.0, 1); }), 1470);
    ssFreeSynthesisTables(t);
}

}  // namespace
