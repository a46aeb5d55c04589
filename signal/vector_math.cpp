#include "signal/vector_math.h"

#include "signal/simd_clones.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

// The kernels use only double arithmetic and 64-bit integer bit operations: no branches,
// comparisons or integer conversions, so every SIMD level vectorises them, and any input
// (out of range, infinite, NaN) only yields a meaningless value, never undefined
// behaviour. A second, scalar pass replaces the results of the inputs outside a kernel's
// range. Rounding to an integer uses the 1.5 * 2^52 shift: after t = v + kShift the low
// mantissa bits of t hold round(v).

namespace {

constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52

// pi/2 in three parts: the first two have 33 significant bits, so q * part is exact for
// |q| < 2^20, and the reduction keeps full precision up to |x| = 2^19.
constexpr double kPio2a = 1.57079632673412561417e+00;
constexpr double kPio2b = 6.07710050630396597660e-11;
constexpr double kPio2c = 2.02226624879595063154e-21;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kSinCosLimit = 524288.0;  // 2^19

// Minimax polynomials on [-pi/4, pi/4] (about 1e-16 relative error).
constexpr double kS0 = 1.58962301576546568060e-10, kS1 = -2.50507477628578072866e-8,
                 kS2 = 2.75573136213857245213e-6, kS3 = -1.98412698295895385996e-4,
                 kS4 = 8.33333333332211858878e-3, kS5 = -1.66666666666666307295e-1;
constexpr double kC0 = -1.13585365213876817300e-11, kC1 = 2.08757008419747316778e-9,
                 kC2 = -2.75573141792967388112e-7, kC3 = 2.48015872888517045348e-5,
                 kC4 = -1.38888888888730564116e-3, kC5 = 4.16666666666665929218e-2;

constexpr double kLog2e = 1.44269504088896338700e+00;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // 32 significant bits
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kExpMax = 709.782712893383973096;  // exp(kExpMax) = DBL_MAX
constexpr double kExpMin = -708.0;  // keeps the scale 2^(k-1) a normal number
constexpr uint64_t kSqrt2Bits = 0x3ff6a09e667f3bcdULL;  // sqrt(2)

// log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)), s = f / (2 + f).
constexpr double kLg1 = 6.666666666666735130e-01, kLg2 = 3.999999999940941908e-01,
                 kLg3 = 2.857142874366239149e-01, kLg4 = 2.222219843214978396e-01,
                 kLg5 = 1.818357216161805012e-01, kLg6 = 1.531383769920937332e-01,
                 kLg7 = 1.479819860511658591e-01;

inline uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
inline double fromBits(uint64_t u) { return std::bit_cast<double>(u); }

}  // namespace

KOE_SIMD_CLONES static void vsincosClones(const double* x, double* s, double* c, long n) {
    for (long i = 0; i < n; ++i) {
        const double v = x[i];
        const double t = v * kTwoOverPi + kShift;
        const uint64_t q = bits(t);
        const double qd = t - kShift;
        const double r = ((v - qd * kPio2a) - qd * kPio2b) - qd * kPio2c;
        const double z = r * r;
        const double sr = r + r * z * (((((kS0 * z + kS1) * z + kS2) * z + kS3) * z + kS4) * z + kS5);
        const double cr = 1.0 - 0.5 * z + z * z * (((((kC0 * z + kC1) * z + kC2) * z + kC3) * z + kC4) * z + kC5);
        // Quadrant q: odd quadrants swap sine and cosine; the sine is negative in quadrants
        // 2 and 3, the cosine in quadrants 1 and 2.
        const uint64_t swap = 0 - (q & 1);
        const uint64_t sb = (bits(sr) & ~swap) | (bits(cr) & swap);
        const uint64_t cb = (bits(cr) & ~swap) | (bits(sr) & swap);
        s[i] = fromBits(sb ^ ((q & 2) << 62));
        c[i] = fromBits(cb ^ (((q + 1) & 2) << 62));
    }
    for (long i = 0; i < n; ++i) {
        if (!(std::fabs(x[i]) <= kSinCosLimit)) {
            s[i] = std::sin(x[i]);
            c[i] = std::cos(x[i]);
        }
    }
}

void vsincos(const double* x, double* s, double* c, long n) { vsincosClones(x, s, c, n); }

KOE_SIMD_CLONES static void vexpClones(const double* x, double* y, long n) {
    for (long i = 0; i < n; ++i) {
        const double v = x[i];
        const double t = v * kLog2e + kShift;
        const double kd = t - kShift;
        const double r = (v - kd * kLn2Hi) - kd * kLn2Lo;  // |r| <= 0.347
        double p = 1.0 / 6227020800.0;                    // Taylor series to r^13
        p = p * r + 1.0 / 479001600.0;
        p = p * r + 1.0 / 39916800.0;
        p = p * r + 1.0 / 3628800.0;
        p = p * r + 1.0 / 362880.0;
        p = p * r + 1.0 / 40320.0;
        p = p * r + 1.0 / 5040.0;
        p = p * r + 1.0 / 720.0;
        p = p * r + 1.0 / 120.0;
        p = p * r + 1.0 / 24.0;
        p = p * r + 1.0 / 6.0;
        p = p * r + 0.5;
        p = p * r + 1.0;
        p = p * r + 1.0;
        // 2^k for k in -1021 .. 1024: scale by 2^(k - 1), then by 2, so that the exponent
        // field of the scale stays in range and exp(kExpMax) stays finite.
        const uint64_t k = bits(t) + 1022;
        const double halfScale = fromBits((k & 0x7ffu) << 52);
        y[i] = (p * halfScale) * 2.0;
    }
    for (long i = 0; i < n; ++i) {
        if (!(x[i] >= kExpMin && x[i] <= kExpMax)) {
            y[i] = x[i] > kExpMax ? HUGE_VAL : (x[i] < kExpMin ? 0.0 : x[i]);  // NaN stays
        }
    }
}

void vexp(const double* x, double* y, long n) { vexpClones(x, y, n); }

KOE_SIMD_CLONES static void vlogClones(const double* x, double* y, long n) {
    for (long i = 0; i < n; ++i) {
        const double v = x[i];
        // v = m 2^e with m in [sqrt(1/2), sqrt(2)): move the mantissa of v into [1, 2), then
        // halve it (and raise e) when it is above sqrt(2).
        const uint64_t u = bits(v);
        const uint64_t mant = (u & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;  // [1, 2)
        // All ones when the mantissa is above sqrt(2) (both values are below 2^63).
        const uint64_t high = 0 - ((kSqrt2Bits - mant) >> 63);
        const double m = fromBits(mant - (high & 0x0010000000000000ULL));  // halved if high
        // The biased exponent as a double, without an integer conversion.
        const double eb = fromBits(0x4330000000000000ULL | ((u >> 52) & 0x7ff)) - 4503599627370496.0;
        const double e = (eb - 1023.0) + fromBits(high & 0x3ff0000000000000ULL);
        const double f = m - 1.0;
        const double sd = f / (2.0 + f);
        const double z = sd * sd;
        const double w = z * z;
        const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
        const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
        const double R = t2 + t1;
        const double hfsq = 0.5 * f * f;
        y[i] = e * kLn2Hi - ((hfsq - (sd * (hfsq + R) + e * kLn2Lo)) - f);
    }
    for (long i = 0; i < n; ++i) {
        if (!(x[i] >= DBL_MIN && x[i] <= DBL_MAX)) y[i] = std::log(x[i]);
    }
}

void vlog(const double* x, double* y, long n) { vlogClones(x, y, n); }
