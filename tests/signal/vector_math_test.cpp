/*
 * Compares vsincos, vexp and vlog, which work on whole arrays, with the standard library element
 * by element. Each test joins seeded random values with hand-picked edge values, makes one call
 * for the whole array and then checks the results. Sine and cosine are held to an absolute error,
 * the exponential and the logarithm to 2 units in the last place.
 */
#include "signal/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Distance in units of the last place, relative to the larger magnitude.
double ulps(double got, double want) {
    // Catches equal infinities, whose difference would be NaN.
    if (got == want) return 0.0;
    // The smallest normal number is the floor, so a want of 0 does not divide by zero. A NaN in
    // got makes the result NaN, which fails the callers' ASSERT_LE.
    const double scale = std::max(std::fabs(want), std::numeric_limits<double>::min());
    return std::fabs(got - want) / (scale * std::numeric_limits<double>::epsilon());
}

// The fixed seed repeats the same values on each run, so a failure can be reproduced.
std::vector<double> sample(double lo, double hi, int count, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> x(count);
    for (auto& v : x) v = u(rng);
    return x;
}

TEST(VectorMath, SinCosMatchTheLibrary) {
    std::vector<double> x = sample(-60.0, 60.0, 20000, 1);
    for (double v : sample(-5e5, 5e5, 2000, 2)) x.push_back(v);
    for (double v : {0.0, -0.0, 1e-300, 3.14159265358979323846 / 4, 1.5707963267948966, 3.141592653589793,
                     524288.0, 524289.0, 1e12, kInf, -kInf, kNaN})
        x.push_back(v);
    std::vector<double> s(x.size()), c(x.size());
    vsincos(x.data(), s.data(), c.data(), static_cast<long>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        // NaN is unequal even to itself, so these inputs are checked apart from the comparison
        // below.
        if (std::isnan(x[i]) || std::isinf(x[i])) {
            EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i])) << x[i];
            continue;
        }
        // Absolute error against 1: phases are what the engine feeds it.
        ASSERT_NEAR(s[i], std::sin(x[i]), 4e-16) << x[i];
        ASSERT_NEAR(c[i], std::cos(x[i]), 4e-16) << x[i];
    }
}

TEST(VectorMath, ExpMatchesTheLibrary) {
    std::vector<double> x = sample(-700.0, 700.0, 20000, 3);
    for (double v : sample(-1.0, 1.0, 5000, 4)) x.push_back(v);
    for (double v : {0.0, -0.0, 1e-300, 709.78, 709.7827, -707.9, -708.5, -1e4, 1e4, kInf, -kInf, kNaN})
        x.push_back(v);
    std::vector<double> y(x.size());
    vexp(x.data(), y.data(), static_cast<long>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = std::exp(x[i]);
        if (std::isnan(x[i])) {
            EXPECT_TRUE(std::isnan(y[i]));
        } else if (x[i] < -708.0) {
            // An exact 0 is expected here although the library still returns tiny values:
            // exp(-708.5) is about 2e-308. The sample -707.9 is still held to 2 units.
            EXPECT_EQ(y[i], 0.0) << x[i];
        } else {
            ASSERT_LE(ulps(y[i], want), 2.0) << x[i] << " " << y[i] << " " << want;
        }
    }
}

TEST(VectorMath, LogMatchesTheLibrary) {
    std::vector<double> x;
    // Exponentials of evenly spread values cover the magnitudes evenly, from about 1e-304 to
    // 1e304. Arguments drawn evenly would nearly all lie near the top.
    for (double v : sample(-700.0, 700.0, 20000, 5)) x.push_back(std::exp(v));
    // Near 1 the logarithm is close to 0, where a small absolute error is already many units in
    // the last place.
    for (double v : sample(0.5, 2.0, 5000, 6)) x.push_back(v);
    for (double v : {1.0, 1.4142135623730951, 1.4142135623730954, 0.7071067811865476, 2.0,
                     1e-310, 0.0, -0.0, -1.0, 1.7976931348623157e308, kInf, kNaN})
        x.push_back(v);
    std::vector<double> y(x.size());
    vlog(x.data(), y.data(), static_cast<long>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = std::log(x[i]);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(y[i])) << x[i];
        } else {
            // Both zeros give minus infinity, which passes only when the result is the same
            // infinity.
            ASSERT_LE(ulps(y[i], want), 2.0) << x[i] << " " << y[i] << " " << want;
        }
    }
}

}  // namespace
