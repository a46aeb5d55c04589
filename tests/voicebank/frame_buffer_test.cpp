/*
 * Checks the buffer that holds one frame's aperiodicity and spectrum rows, each with its own
 * length. The tests fill it from plain arrays, then read the rows back directly or through the
 * resampling readers. They fix three things: which source index a resampled value comes from,
 * which failed calls keep the rows and which free them, and how warping stretches or squeezes a
 * row. Expected warp values are computed in the tests from the interpolation formula.
 */
#include "voicebank/frame_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<double> ramp(int n, double base = 0.0) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = base + i;
    return v;
}

std::vector<double> apRow(const FrameBuffer& b) {
    return std::vector<double>(b.aperiodicity.get(), b.aperiodicity.get() + b.aperiodicityLength);
}

std::vector<double> specRow(const FrameBuffer& b) {
    return std::vector<double>(b.spectrum.get(), b.spectrum.get() + b.spectrumLength);
}

// Value j of n is taken from index trunc(length * j / n) of the source, without interpolation.
TEST(FrameBuffer, ResamplingTakesTheNearestLowerIndex) {
    // Values equal their index, so every copied value names the source index it came from.
    FrameBuffer b;
    const std::vector<double> src1024 = ramp(1024), src257 = ramp(257), src513 = ramp(513);
    ASSERT_TRUE(b.assign(1024, src1024.data(), src513.data(), 513));
    EXPECT_EQ(apRow(b), src1024);
    EXPECT_EQ(specRow(b), src513);

    std::vector<double> out(1024, -1.0);
    ASSERT_TRUE(b.readAperiodicity(out.data(), 1024));
    EXPECT_EQ(out, src1024);
    // Going from 1024 to 513 values, j = 1 gives 1.996 and takes index 1, and j = 512 gives
    // 1022.004 and takes 1022. The last source value, 1023, is never reached.
    ASSERT_TRUE(b.readAperiodicity(out.data(), 513));
    const std::vector<double> head = {0, 1, 3, 5, 7};
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 5), head);
    EXPECT_EQ(out[511], 1020);
    EXPECT_EQ(out[512], 1022);
    EXPECT_EQ(out[513], 513);  // nothing written beyond n

    // Going up from 257 to 513 repeats values: j = 1 gives 0.501 and takes index 0 again, and j =
    // 2 gives 1.002 and takes index 1.
    ASSERT_TRUE(b.fillSpectrum(src257.data(), 257));
    const std::vector<double> s = specRow(b);
    EXPECT_EQ(std::vector<double>(s.begin(), s.begin() + 6), (std::vector<double>{0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(std::vector<double>(s.end() - 3, s.end()), (std::vector<double>{255, 255, 256}));
    for (int j = 0; j < 513; ++j) EXPECT_EQ(s[j], std::trunc(257.0 * j / 513.0)) << j;

    std::vector<double> spec100(100);
    ASSERT_TRUE(b.readSpectrum(spec100.data(), 100));
    // 513 * 99 / 100 is 507.87, so the last value read comes from index 507.
    EXPECT_EQ(spec100[99], s[static_cast<int>(513.0 * 99 / 100)]);
}

// Refused fills and reads keep the rows, while a failed allocate or assign frees both, so after
// those the buffer must be allocated or assigned again before use.
TEST(FrameBuffer, RefusalsLeaveTheRowsAsTheyWere) {
    FrameBuffer b;
    const std::vector<double> src = ramp(8, 1.0);
    double out[4];
    // A new buffer has no rows.
    EXPECT_FALSE(b.readAperiodicity(out, 4));
    EXPECT_FALSE(b.fillSpectrum(src.data(), 8));
    // Warping a buffer without rows is allowed and does nothing that needs them.
    b.warp(1.0);

    ASSERT_TRUE(b.allocate(4, 4));
    // The source may be longer than the row: 8 values are resampled into 4.
    ASSERT_TRUE(b.fillAperiodicity(src.data(), 8));
    ASSERT_TRUE(b.fillSpectrum(src.data(), 4));
    const std::vector<double> ap = apRow(b);
    EXPECT_FALSE(b.fillAperiodicity(nullptr, 8));
    EXPECT_FALSE(b.fillAperiodicity(src.data(), 0));
    EXPECT_FALSE(b.readAperiodicity(nullptr, 4));
    EXPECT_FALSE(b.readSpectrum(out, 0));
    EXPECT_EQ(apRow(b), ap);

    // allocate(0, 513) frees both rows, keeps the lengths and fails.
    EXPECT_FALSE(b.allocate(0, 513));
    EXPECT_EQ(b.aperiodicity, nullptr);
    EXPECT_EQ(b.spectrum, nullptr);
    // The lengths are those of the failed request, so they say nothing about whether rows exist;
    // the pointers do.
    EXPECT_EQ(b.aperiodicityLength, 0);
    EXPECT_EQ(b.spectrumLength, 513);

    // assign with a null source frees both rows and fails.
    ASSERT_TRUE(b.assign(8, src.data(), src.data(), 8));
    EXPECT_FALSE(b.assign(8, src.data(), nullptr, 8));
    EXPECT_EQ(b.aperiodicity, nullptr);
    EXPECT_EQ(b.spectrum, nullptr);
    EXPECT_FALSE(b.assign(0, src.data(), src.data(), 8));
}

struct Warped {
    std::vector<double> ap, spectrum;
};

// Uses a new buffer for each factor, so every warp starts from the same unwarped rows.
Warped warp513(double w, const std::vector<double>& ap, const std::vector<double>& spectrum) {
    FrameBuffer b;
    EXPECT_TRUE(b.assign(513, ap.data(), spectrum.data(), 513));
    b.warp(w);
    return {apRow(b), specRow(b)};
}

TEST(FrameBuffer, WarpReadsTheInputAtJTimesTheFactor) {
    std::vector<double> ap(513), spectrum(513);
    for (int i = 0; i < 513; ++i) {
        ap[i] = 0.001 * i;
        // The added 0.5 keeps the spectrum well above zero. The interpolation takes powers of
        // these values, and an output of exactly 0.0 can then only mean a cleared bin.
        spectrum[i] = std::exp(-0.01 * i) + 0.5;
    }
    // 1.0 keeps both rows; the last value by the exact-equality case.
    Warped same = warp513(1.0, ap, spectrum);
    EXPECT_EQ(same.ap, ap);
    EXPECT_EQ(same.spectrum, spectrum);

    // 0.75: everything interpolated, nothing cleared.
    Warped down = warp513(0.75, ap, spectrum);
    // Aperiodicity is interpolated linearly and the spectrum geometrically. At j = 3, x is 2.25,
    // so index 2 has weight 0.75 and index 3 has 0.25. At j = 4, x is exactly 3 and the upper
    // neighbour has no weight.
    for (int j : {0, 1, 2, 3, 4, 300, 512}) {
        const double x = j * 0.75;
        const int k = static_cast<int>(x);
        EXPECT_DOUBLE_EQ(down.ap[j], (x - k) * ap[k + 1] + (k + 1 - x) * ap[k]) << j;
        EXPECT_DOUBLE_EQ(down.spectrum[j], std::pow(spectrum[k], k + 1 - x) * std::pow(spectrum[k + 1], x - k)) << j;
        EXPECT_NE(down.spectrum[j], 0.0);
    }

    // 1.25: j >= 410 cleared, j = 409 (x = 511.25) still interpolated.
    Warped up = warp513(1.25, ap, spectrum);
    // 410 * 1.25 is 512.5, just past the last index 512, so there is nothing left to interpolate
    // between.
    for (int j = 410; j < 513; ++j) {
        EXPECT_EQ(up.ap[j], 0.0) << j;
        EXPECT_EQ(up.spectrum[j], 0.0) << j;
    }
    EXPECT_DOUBLE_EQ(up.ap[409], 0.25 * ap[512] + 0.75 * ap[511]);
    EXPECT_DOUBLE_EQ(up.spectrum[409], std::pow(spectrum[511], 0.75) * std::pow(spectrum[512], 0.25));

    // 2.0 on 513 values: x = 512 exactly at j = 256 takes the last value.
    Warped twice = warp513(2.0, ap, spectrum);
    // The last index has no upper neighbour, so x = 512 needs a case of its own. The next bin, at
    // x = 514, is cleared.
    EXPECT_EQ(twice.ap[256], ap[512]);
    EXPECT_EQ(twice.spectrum[256], spectrum[512]);
    EXPECT_EQ(twice.spectrum[257], 0.0);

    // Factors that are not positive leave the rows alone. NaN needs care in such a check, because
    // every ordering comparison with it is false.
    for (double w : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        Warped none = warp513(w, ap, spectrum);
        EXPECT_EQ(none.ap, ap) << w;
        EXPECT_EQ(none.spectrum, spectrum) << w;
    }
}

TEST(FrameBuffer, WarpOfRowsOfDifferentLengths) {
    // Each row uses its own last index; a one-value row keeps its value at j = 0.
    FrameBuffer b;
    const std::vector<double> ap = {2.0}, spectrum = {1.0, 4.0, 16.0};
    ASSERT_TRUE(b.assign(1, ap.data(), spectrum.data(), 3));
    // The spectrum is read at x = 0, 0.5 and 1. For the single aperiodicity value, x = 0 is
    // already the last index, so it is copied and not cleared.
    b.warp(0.5);
    EXPECT_EQ(apRow(b), (std::vector<double>{2.0}));
    EXPECT_DOUBLE_EQ(specRow(b)[1], 2.0);  // geometric mean of 1 and 4
    EXPECT_DOUBLE_EQ(specRow(b)[2], 4.0);
}

}  // namespace
