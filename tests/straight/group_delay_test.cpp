/*
 * Checks the tables and phase functions behind the random group delay, and the sub-sample delay
 * ramp, against worked numbers, symmetries, a plain reference and statistics. The random cases
 * share one global generator, so they reseed it before a sequence that must repeat. Phases are
 * compared through their cosine and sine where only the angle modulo 2 pi matters. The fixture
 * owns a single set of tables, which a test builds through it before asking for phases.
 */
#include "straight/group_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signal/fft.h"
#include "signal/random.h"
#include "signal/vector.h"
#include "straight/synthesis_tables.h"
#include "tests/straight/plain_reference.h"

namespace {

// With 1024 points at 44100 Hz a bin is about 43.07 Hz wide, and bin 512 is Nyquist. Half spectra
// therefore hold 513 values.
constexpr long kFftl = 1024;
constexpr double kFs = 44100.0;

struct TablesFixture : ::testing::Test {
    // Frees the previous tables before building new ones, so a loop can call this once per
    // parameter set. The result belongs to the fixture and is invalid after the next call.
    SynthesisTables* make(double gdsd, double corner) {
        ssFreeSynthesisTables(tables);
        tables = xssNewSynthesisTables(kFftl, kFs, 1.0, 70.0, gdsd, corner);
        return tables;
    }
    void TearDown() override { ssFreeSynthesisTables(tables); }
    SynthesisTables* tables = nullptr;
};

TEST(GroupDelayTables, WorkedValuesAt44100) {
    std::vector<double> highPass(kFftl / 2 + 1);
    ssFillGdHighPass(highPass.data(), kFftl, kFs, 4000.0);
    long first = -1;
    for (long k = 0; k <= kFftl / 2 && first < 0; ++k)
        if (highPass[k] > 0.5) first = k;
    EXPECT_EQ(first, 92);  // evaluated at 93 * 44100 / 1024 Hz, just above 4 kHz

    EXPECT_NEAR(ssGroupDelayScale(70.0, 0.5, kFs, kFftl), 0.172, 5e-4);

    // The ramp is a one-sample delay away from Nyquist, odd about it, 0 at DC and Nyquist.
    std::vector<double> ramp(kFftl);
    ssFillDelayRamp(ramp.data(), kFftl);
    EXPECT_EQ(ramp[0], 0.0);
    EXPECT_NEAR(ramp[kFftl / 2], 0.0, 1e-15);
    for (long k : {1L, 50L, 100L}) {
        EXPECT_NEAR(ramp[k], 2.0 * plain::kPi * k / kFftl, 1e-4) << k;
        EXPECT_NEAR(ramp[kFftl - k], -ramp[k], 1e-12) << k;
    }

    std::vector<double> blend(kFftl);
    ssFillGdBlend(blend.data(), kFftl);
    EXPECT_LT(blend[0], 1e-8);
    EXPECT_DOUBLE_EQ(blend[kFftl / 2], 0.5);
    EXPECT_GT(blend[kFftl - 1], 1.0 - 1e-8);
}

TEST(GroupDelayTables, SmoothWindowIsAUnitGaussianAroundNyquist) {
    // The caller owns the returned vector and frees it. A sum of 1 means that smoothing with this
    // window keeps the mean of the noise.
    DoubleVector* w = xssGetGroupDelaySmoothWindow(70.0, kFs, kFftl);
    ASSERT_EQ(w->length, kFftl);
    double sum = 0.0;
    for (long k = 0; k < kFftl; ++k) sum += w->data[k];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(w->data[kFftl / 2 + 3], w->data[kFftl / 2 - 3], 1e-15);
    for (long k = 0; k < kFftl; ++k) EXPECT_LE(w->data[k], w->data[kFftl / 2]);
    xdvfree(w);
}

TEST_F(TablesFixture, ZeroDeviationStillTurnsThePhaseByTwoPi) {
    // gdsd 0: no noise survives, the wrap correction alone turns the phase by -2 pi around
    // Nyquist. A corner above Nyquist leaves (almost) the same deterministic turn.
    for (auto [gdsd, corner, tolerance] : {std::tuple{0.0, 4000.0, 1e-12},
                                           std::tuple{0.5, 30000.0, 1e-6}}) {
        // The first case has no noise at all, hence 1e-12. In the second the 30000 Hz corner lies
        // above the 22050 Hz Nyquist, so the high pass leaves only a trace of noise, hence 1e-6.
        SynthesisTables* t = make(gdsd, corner);
        ASSERT_NE(t, nullptr);
        std::vector<double> psi(kFftl);
        ssRandomPhase(t, psi.data());
        // The blend climbs from about 0 to about 1, so the expected phase runs from 0 through -pi
        // at bin 512 to nearly -2 pi at bin 1023.
        for (long k = 0; k < kFftl; ++k)
            ASSERT_NEAR(psi[k], -2.0 * plain::kPi * t->gdBlend->data[k], tolerance) << k;
    }
}

TEST_F(TablesFixture, RandomPhaseMatchesThePlainFormulation) {
    SynthesisTables* t = make(0.5, 4000.0);
    ASSERT_NE(t, nullptr);
    for (uint32_t seed : {1u, 12345u}) {
        randomSeed(seed);
        std::vector<double> psi(kFftl);
        ssRandomPhase(t, psi.data());
        // The next draw serves as a probe of the generator's position: if the reference below used
        // more or fewer draws, its own next draw would be expected to differ.
        const int after = randomDraw15();

        randomSeed(seed);
        plain::cvec E = plain::randomPhaseFactor(kFftl, kFs, 70.0, 0.5, 4000.0);
        EXPECT_EQ(randomDraw15(), after) << "the same number of draws";
        for (long k = 0; k < kFftl; ++k) {
            // The reference yields a complex factor rather than an angle, so comparing cosine and
            // sine ignores whole turns between the two.
            ASSERT_NEAR(std::cos(psi[k]), E[k].real(), 1e-9) << k;
            ASSERT_NEAR(std::sin(psi[k]), E[k].imag(), 1e-9) << k;
        }
    }
}

TEST_F(TablesFixture, RandomPhaseVarianceMatchesTheDraws) {
    // Over many pulses the phase at bin k spreads by the computed variance, and a periodic
    // component keeps exp(-variance) of its power: |mean of exp(i psi)|^2.
    for (auto [gdsd, corner] : {std::pair{0.5, 4000.0}, std::pair{1.0, 2000.0}}) {
        SynthesisTables* t = make(gdsd, corner);
        ASSERT_NE(t, nullptr);
        std::vector<double> variance(kFftl / 2 + 1);
        ssRandomPhaseVariance(kFftl, kFs, 70.0, gdsd, corner, variance.data());
        constexpr int kDraws = 4000;
        std::vector<double> sum(kFftl / 2 + 1), sq(kFftl / 2 + 1), re(kFftl / 2 + 1), im(kFftl / 2 + 1);
        std::vector<double> psi(kFftl);
        // Seeded once, outside the loop, so that the pulses differ from one another while the run
        // as a whole repeats.
        randomSeed(3);
        for (int d = 0; d < kDraws; ++d) {
            ssRandomPhase(t, psi.data());
            for (long k = 0; k <= kFftl / 2; ++k) {
                sum[k] += psi[k];
                sq[k] += psi[k] * psi[k];
                re[k] += std::cos(psi[k]);
                im[k] += std::sin(psi[k]);
            }
        }
        for (long k : {10L, 93L, 100L, 116L, 140L, 186L, 255L, 370L}) {
            const double mean = sum[k] / kDraws, spread = sq[k] / kDraws - mean * mean;
            // The variance of 4000 Gaussian samples itself scatters by about sqrt(2 / 4000), or
            // 2.2 percent, so the 6 percent margin allows a little under three standard
            // deviations. The 1e-9 covers bins whose variance is close to zero.
            EXPECT_NEAR(spread, variance[k], 0.06 * variance[k] + 1e-9) << gdsd << " " << corner << " bin " << k;
            // The squared length of the mean of exp(i psi). For a Gaussian phase it tends to
            // exp(-variance): a variance of 3 keeps about 0.05 of the power.
            const double kept = (re[k] * re[k] + im[k] * im[k]) / (double(kDraws) * kDraws);
            EXPECT_NEAR(kept, std::exp(-variance[k]), 0.03) << gdsd << " " << corner << " bin " << k;
        }
        // Below the corner the phase hardly moves; far above it the pulse is noise.
        EXPECT_LT(variance[20], 1e-3);
        EXPECT_GT(variance[370], 3.0);
    }
}

TEST_F(TablesFixture, GroupDelayWithoutSmoothingIsScaledNoise) {
    SynthesisTables* t = make(0.5, 4000.0);
    randomSeed(7);
    // With both pointers null, bins 0 to 512 are plain Gaussian draws times the scale, taken in
    // bin order. Reseeding with 7 lets the loop below replay them one by one, and the upper bins
    // must mirror the lower ones exactly.
    DoubleVector* g = xssGetGroupDelay(t->fft, nullptr, nullptr, 70.0, 0.5, kFs, kFftl);
    randomSeed(7);
    const double c = ssGroupDelayScale(70.0, 0.5, kFs, kFftl);
    for (long k = 0; k <= kFftl / 2; ++k) ASSERT_DOUBLE_EQ(g->data[k], c * randomGauss(0.0, 1.0));
    for (long k = 1; k < kFftl / 2; ++k) ASSERT_EQ(g->data[kFftl - k], g->data[k]);
    xdvfree(g);
}

TEST(SubSampleDelay, MovesASmoothPulseByTheFraction) {
    // A Gaussian pulse at n0, delayed in the transform domain, equals the Gaussian at
    // n0 + frac (its spectrum is negligible where the ramp bends near Nyquist; the ramp is
    // within a few 1e-6 radians of linear elsewhere).
    std::vector<double> ramp(kFftl);
    ssFillDelayRamp(ramp.data(), kFftl);
    // A width of 16 samples gives a spectrum about 1024 / (2 pi 16), or 10.2 bins, wide. By bin
    // 100 it has fallen by nearly ten standard deviations, so the bend near Nyquist has nothing to
    // act on.
    auto pulse = [](double centre) {
        plain::cvec x(kFftl);
        for (long i = 0; i < kFftl; ++i) x[i] = std::exp(-0.5 * std::pow((i - centre) / 16.0, 2));
        return x;
    };
    for (double frac : {0.0, 0.25, -0.5, 0.4}) {
        plain::cvec X = plain::fft(pulse(500.0));
        std::vector<double> phase(kFftl), magnitude(kFftl);
        for (long k = 0; k < kFftl; ++k) {
            phase[k] = std::arg(X[k]);
            magnitude[k] = std::abs(X[k]);
        }
        const std::vector<double> before = phase;
        // Changes the phase in place, which is why a copy was kept: a fraction of 0 must leave
        // every value exactly equal.
        ssSubSampleDelayPhase(phase.data(), ramp.data(), kFftl, frac);
        if (frac == 0.0) {
            EXPECT_EQ(phase, before);
        }
        for (long k = 0; k < kFftl; ++k) X[k] = std::polar(magnitude[k], phase[k]);
        plain::cvec y = plain::ifft(X);
        plain::cvec expected = pulse(500.0 + frac);
        for (long i = 0; i < kFftl; ++i)
            ASSERT_NEAR(y[i].real(), expected[i].real(), 1e-6) << frac << " " << i;
    }
}

}  // namespace
