// Rounding, half swap, mirror, Hanning window and linear interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "signal/ops.h"
#include "signal/vector.h"

namespace {

// Builds a vector without an imaginary part; the caller frees it.
DoubleVector* makeVector(const std::vector<double>& v) {
    DoubleVector* x = xdvalloc(static_cast<long>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) x->data[i] = v[i];
    return x;
}

std::vector<double> values(const double* p, long n) { return std::vector<double>(p, p + n); }

TEST(Ops, RoundHalfUpRoundsHalvesTowardPlusInfinity) {
    // The negative halves set this apart from std::round, which goes away from zero: -2.5 gives -2
    // here and -3 there.
    const double cases[][2] = {{2.5, 3}, {-2.5, -2}, {-0.5, 0}, {0.5, 1}, {1.4999, 1}, {-1.5001, -2}, {-3.0, -3}};
    for (const auto& c : cases) EXPECT_EQ(roundHalfUp(c[0]), c[1]) << c[0];
}

TEST(Ops, HalfSwapRotatesByHalfTheLength) {
    struct Case {
        std::vector<double> in, out;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, {2, 3, 0, 1}},
        {{0, 1, 2, 3, 4}, {3, 4, 0, 1, 2}},  // element n moves to (n + 2) mod 5
        {{7}, {7}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.in;
        // The raw form rotates in place. Lengths 0 and 1 must come through unchanged.
        dvfftshift(v.data(), static_cast<long>(v.size()));
        EXPECT_EQ(v, c.out);
    }
    // The vector form moves the imaginary part with the real part.
    DoubleVector* x = xdvcalloc(6);
    // Opposite signs in the two parts show whether each was rotated within itself, by three places
    // for length 6.
    for (long i = 0; i < 6; ++i) x->data[i] = i, x->imag[i] = -i;
    dvfftshift(x);
    EXPECT_EQ(values(x->data, 6), (std::vector<double>{3, 4, 5, 0, 1, 2}));
    EXPECT_EQ(values(x->imag, 6), (std::vector<double>{-3, -4, -5, 0, -1, -2}));
    xdvfree(x);
}

TEST(Ops, MirrorCopiesTheFirstHalfOntoTheSecond) {
    DoubleVector* x = xdvcalloc(8);
    for (long i = 0; i < 8; ++i) x->data[i] = 10 + i, x->imag[i] = 1 + i;
    dvmirror(x);
    // For length 8, entries 1 to 3 are copied to 7 to 5 while 0 and 4 stay. The real part is
    // copied as it is and the imaginary part negated, as in the spectrum of a real signal: index 7
    // gets 11 and -2.
    EXPECT_EQ(values(x->data, 8), (std::vector<double>{10, 11, 12, 13, 14, 13, 12, 11}));
    EXPECT_EQ(values(x->imag, 8), (std::vector<double>{1, 2, 3, 4, 5, -4, -3, -2}));
    xdvfree(x);

    DoubleVector* odd = makeVector({0, 1, 2, 3, 4});  // only j = 1 is copied
    dvmirror(odd);
    EXPECT_EQ(values(odd->data, 5), (std::vector<double>{0, 1, 2, 3, 1}));
    xdvfree(odd);
}

TEST(Ops, HanningWindow) {
    // With i + 1 over m + 1 the single point falls in the middle of the window, 0.5 - 0.5 *
    // cos(pi) = 1.
    DoubleVector* one = xdvhanning(1);
    ASSERT_EQ(one->length, 1);
    EXPECT_DOUBLE_EQ(one->data[0], 1.0);
    xdvfree(one);

    DoubleVector* three = xdvhanning(3);
    EXPECT_NEAR(three->data[0], 0.5, 1e-15);
    EXPECT_NEAR(three->data[1], 1.0, 1e-15);
    EXPECT_NEAR(three->data[2], 0.5, 1e-15);
    xdvfree(three);

    const long m = 1023;
    DoubleVector* w = xdvhanning(m);
    ASSERT_EQ(w->length, m);
    for (long i = 0; i < m; ++i) {
        // The divisor is m + 1 = 1024 and the index starts at 1, so the zeros of the cosine form
        // fall just outside the window. The first value is about 9.4e-6.
        ASSERT_NEAR(w->data[i], 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 1) / (m + 1)), 1e-15);
        ASSERT_GT(w->data[i], 0.0);  // no zero end points
        ASSERT_NEAR(w->data[i], w->data[m - 1 - i], 1e-12);
    }
    xdvfree(w);

    // Length zero gives an empty vector, not null, so it is freed like the others.
    DoubleVector* none = xdvhanning(0);
    EXPECT_EQ(none->length, 0);
    xdvfree(none);
}

TEST(Ops, LinearInterpolation) {
    struct Case {
        std::vector<double> x, y;
        double u, want;
    };
    // Within a segment the value follows its slope: u = 1.5 gives 10 + 0.5 * 30 = 25. Outside the
    // table the end segment goes on: u = 3 gives 10 + 2 * 30 = 70. Segments of zero width must not
    // divide by zero, and a single point gives its y for each u.
    const Case cases[] = {
        {{0, 1, 2}, {0, 10, 40}, 0.5, 5},
        {{0, 1, 2}, {0, 10, 40}, 1.0, 10},
        {{0, 1, 2}, {0, 10, 40}, 1.5, 25},
        {{0, 1, 2}, {0, 10, 40}, 2.0, 40},
        {{0, 1, 2}, {0, 10, 40}, -1.0, -10},  // first segment extended
        {{0, 1, 2}, {0, 10, 40}, 3.0, 70},    // last segment extended
        {{1, 1}, {5, 7}, 0.0, 5},             // equal x gives y[k]
        {{1, 1}, {5, 7}, 3.0, 5},
        {{0, 1, 1}, {0, 10, 20}, 1.0, 10},
        {{0, 1, 1, 2}, {0, 10, 20, 30}, 0.5, 5},  // a step: either side of it is linear
        {{0, 1, 1, 2}, {0, 10, 20, 30}, 1.5, 25},
        {{2}, {7}, -100.0, 7},                // one-point table
        {{2}, {7}, 2.0, 7},
    };
    for (const Case& c : cases) {
        double got = interp1l(c.x.data(), c.y.data(), static_cast<long>(c.x.size()), c.u);
        EXPECT_DOUBLE_EQ(got, c.want) << "u " << c.u << " table size " << c.x.size();
    }
    // At a step the value is one of the two sides.
    const double sx[] = {0, 1, 1, 2}, sy[] = {0, 10, 20, 30};
    // With points on both sides of the step, u = 1 belongs to either neighbouring segment, so the
    // test accepts 10 or 20 but no value between them.
    double atStep = interp1l(sx, sy, 4, 1.0);
    EXPECT_TRUE(atStep == 10 || atStep == 20) << atStep;
}

TEST(Ops, VectorInterpolation) {
    DoubleVector* x = makeVector({0, 2, 4, 8});
    DoubleVector* y = makeVector({1, 3, 3, -1});
    DoubleVector* xi = makeVector({-2, 0, 1, 3, 6, 8, 10});
    // The queries cover both extensions, table points and interior points. At 6 the value is 3 - 2
    // = 1, halfway from 3 to -1, and at 10 the last slope of -1 gives -3. The slopes are exact in
    // binary, so the results are compared with plain equality.
    DoubleVector* yi = xdvinterp1l(x, y, xi);
    ASSERT_NE(yi, nullptr);
    EXPECT_EQ(values(yi->data, yi->length), (std::vector<double>{-1, 1, 2, 3, 1, -1, -3}));
    xdvfree(yi);

    // No query points is a valid request with an empty result, unlike the failures below, which
    // return null.
    DoubleVector* empty = xdvalloc(0);
    DoubleVector* none = xdvinterp1l(x, y, empty);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->length, 0);
    xdvfree(none);

    // Tables of unequal length, an empty table and a null argument are each refused with null,
    // which leaves no result to free. The inputs stay with the caller, who frees them below.
    DoubleVector* shortY = makeVector({1, 2});
    EXPECT_EQ(xdvinterp1l(x, shortY, xi), nullptr);
    EXPECT_EQ(xdvinterp1l(empty, empty, xi), nullptr);
    EXPECT_EQ(xdvinterp1l(nullptr, y, xi), nullptr);
    for (DoubleVector* v : {x, y, xi, empty, shortY}) xdvfree(v);
}

}  // namespace
