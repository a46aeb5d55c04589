// Every transform entry point against a direct DFT, and FFT filtering against direct
// convolution.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "signal/fft.h"
#include "signal/fft_planner.h"
#include "signal/vector.h"

namespace {

using Spectrum = std::vector<std::complex<double>>;

// Direct DFT of x (length n) in long double; sign -1 forward, +1 inverse (scaled 1/n).
Spectrum directDft(const Spectrum& x, int sign) {
    // Works in long double so that the reference's own rounding stays well below the tolerance of
    // the double results it judges.
    const long n = static_cast<long>(x.size());
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> c(n), s(n);  // exp(sign 2 pi i m / n) for m = k t mod n
    // The exponential repeats every n steps, so n table entries serve all n * n products and the
    // angles stay within one turn. For n = 8, k = 3, t = 3 the product 9 uses entry 1.
    for (long m = 0; m < n; ++m) {
        c[m] = std::cos(sign * 2 * pi * m / n);
        s[m] = std::sin(sign * 2 * pi * m / n);
    }
    Spectrum out(n);
    for (long k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        // m follows k * t mod n by adding k and wrapping, so the full product is never formed.
        for (long t = 0, m = 0; t < n; ++t, m = (m + k) % n) {
            re += x[t].real() * c[m] - x[t].imag() * s[m];
            im += x[t].real() * s[m] + x[t].imag() * c[m];
        }
        if (sign > 0) {
            re /= n;
            im /= n;
        }
        out[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return out;
}

// Random input exercises all bins together; an impulse has a spectrum of constant magnitude whose
// phase depends on its position.
enum class Input { Random, Impulse };

struct TransformCase {
    long fftl;
    long length;      // input length: < fftl pads, > fftl cuts
    Input input;
    long impulseAt;   // for Input::Impulse
    bool complexInput;
};

// The lengths cover padding, cutting and no input at all. In {64, 100, Impulse, 70} the impulse
// lies past the cut at 64, so the fitted input is all zero and so is the expected spectrum.
const TransformCase kCases[] = {
    {2, 2, Input::Random, 0, true},       {4, 4, Input::Random, 0, false},
    {8, 8, Input::Random, 0, true},       {16, 16, Input::Random, 0, false},
    {64, 64, Input::Random, 0, true},     {256, 256, Input::Random, 0, false},
    {1024, 1024, Input::Random, 0, true}, {1024, 1024, Input::Random, 0, false},
    {2, 2, Input::Impulse, 1, false},     {32, 32, Input::Impulse, 0, false},
    {128, 128, Input::Impulse, 127, true}, {1024, 1024, Input::Impulse, 333, false},
    {16, 5, Input::Random, 0, true},      {1024, 1000, Input::Random, 0, false},
    {8, 13, Input::Random, 0, true},      {256, 300, Input::Random, 0, false},
    {64, 100, Input::Impulse, 70, false}, {4, 1, Input::Random, 0, false},
    {8, 0, Input::Random, 0, false},
};

// Holds one input in two forms: raw goes to the functions that pad or cut by themselves, fitted to
// the reference and the plan functions. The test that receives it must free raw.
struct Prepared {
    DoubleVector* raw;  // the case's input as given to the vector forms
    Spectrum fitted;    // padded or cut to fftl (real part only when !complexInput)
};

// The same case and seed give the same data on each run, since the generator is local and seeded
// here.
Prepared prepare(const TransformCase& c, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // xdvcalloc provides an imaginary part and xdvalloc leaves it null; the code below goes by
    // that pointer rather than by the flag.
    DoubleVector* x = c.complexInput ? xdvcalloc(c.length) : xdvalloc(c.length);
    for (long i = 0; i < c.length; ++i) {
        bool on = c.input == Input::Random || i == c.impulseAt;
        x->data[i] = c.input == Input::Random ? dist(gen) : (on ? 1.0 : 0.0);
        // The imaginary impulse differs from the real one in size and sign, so swapped parts or a
        // wrong sign change the result.
        if (x->imag != nullptr) x->imag[i] = c.input == Input::Random ? dist(gen) : (on ? -0.5 : 0.0);
    }
    // Starting from zeros and copying min(length, fftl) samples does both jobs: length 5 into 16
    // leaves 11 zeros, length 13 into 8 drops the last 5.
    Spectrum fitted(c.fftl, 0.0);
    for (long i = 0; i < c.length && i < c.fftl; ++i) {
        fitted[i] = {x->data[i], x->imag != nullptr ? x->imag[i] : 0.0};
    }
    return {x, fitted};
}

Spectrum realPart(const Spectrum& x) {
    Spectrum r(x.size());
    for (size_t i = 0; i < x.size(); ++i) r[i] = x[i].real();
    return r;
}

// Largest deviation allowed: a few ulps per butterfly stage on values up to fftl.
double tolerance(long fftl) { return 1e-13 * fftl * std::log2(static_cast<double>(fftl) + 1) + 1e-15; }

// A null im skips the imaginary comparison, for real outputs. A failing ASSERT leaves only this
// helper, so the calling test goes on to its next check.
void expectNear(const Spectrum& want, const double* re, const double* im, long count, double tol,
                const char* what) {
    for (long k = 0; k < count; ++k) {
        ASSERT_NEAR(re[k], want[k].real(), tol) << what << " bin " << k;
        if (im != nullptr) {
            ASSERT_NEAR(im[k], want[k].imag(), tol) << what << " bin " << k;
        }
    }
}

class TransformTest : public testing::TestWithParam<TransformCase> {};

// Computes the references first, then runs the plan functions on fitted buffers and the vector
// functions on the raw input, all against the same tolerance.
TEST_P(TransformTest, EveryEntryPointMatchesTheDirectTransform) {
    const TransformCase& c = GetParam();
    const long n = c.fftl;
    const long h = n / 2;
    const double tol = tolerance(n);
    Prepared p = prepare(c, static_cast<unsigned>(n * 31 + c.length));
    const Spectrum forward = directDft(p.fitted, -1);
    const Spectrum inverse = directDft(p.fitted, +1);
    const Spectrum realIn = realPart(p.fitted);
    const Spectrum realForward = directDft(realIn, -1);

    FftPlan* plan = xfftplan(n);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(fftlength(plan), n);
    std::vector<double> re(n), im(n);

    for (long i = 0; i < n; ++i) re[i] = p.fitted[i].real(), im[i] = p.fitted[i].imag();
    fftforward(plan, re.data(), im.data());
    expectNear(forward, re.data(), im.data(), n, tol, "fftforward");

    // The transform works in place and has overwritten both buffers, so they are filled again
    // before the inverse.
    for (long i = 0; i < n; ++i) re[i] = p.fitted[i].real(), im[i] = p.fitted[i].imag();
    fftinverse(plan, re.data(), im.data());
    expectNear(inverse, re.data(), im.data(), n, tol, "fftinverse");

    std::vector<double> x(n);
    for (long i = 0; i < n; ++i) x[i] = realIn[i].real();
    fftforwardreal(plan, x.data(), re.data(), im.data());
    // Only bins 0 to h are compared: for real input, bin n - k is the conjugate of bin k, so these
    // h + 1 bins carry the whole spectrum.
    expectNear(realForward, re.data(), im.data(), h + 1, tol, "fftforwardreal");

    // The inverse real transform ignores the imaginary parts of bins 0 and N/2.
    for (long k = 0; k <= h; ++k) re[k] = realForward[k].real(), im[k] = realForward[k].imag();
    // For a real signal these two values are zero. Large wrong ones make any use of them show up
    // in the output.
    im[0] = 123.0;
    im[h] = -77.0;
    std::vector<double> back(n);
    fftinversereal(plan, re.data(), im.data(), back.data());
    expectNear(realIn, back.data(), nullptr, n, tol, "fftinversereal");
    fftfree(plan);

    // The vector functions take a length instead of a plan, so they still work after fftfree. The
    // same raw vector goes to three of them in turn, so a call that changed its input would upset
    // the next comparison.
    DoubleVector* vf = xdvfft(p.raw, n);
    ASSERT_NE(vf, nullptr);
    ASSERT_EQ(vf->length, n);
    expectNear(forward, vf->data, vf->imag, n, tol, "xdvfft");
    DoubleVector* vi = xdvifft(p.raw, n);
    ASSERT_NE(vi, nullptr);
    expectNear(inverse, vi->data, vi->imag, n, tol, "xdvifft");
    // The magnitudes come from the real part alone, even when the input has an imaginary part,
    // hence the comparison with realForward. All n bins are returned, not just the first half.
    DoubleVector* va = xdvfftabs(p.raw, n);
    ASSERT_NE(va, nullptr);
    ASSERT_EQ(va->length, n);
    Spectrum magnitude(n);
    for (long k = 0; k < n; ++k) magnitude[k] = std::abs(realForward[k]);
    expectNear(magnitude, va->data, nullptr, n, tol, "xdvfftabs");
    xdvfree(vf);
    xdvfree(vi);
    xdvfree(va);
    xdvfree(p.raw);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransformTest, testing::ValuesIn(kCases));

TEST(Fft, RejectsLengthsThatAreNotPowersOfTwo) {
    // 1 and 2^31 are powers of two and are refused as well: the smallest length is 2, and 2^31 no
    // longer fits a 32-bit int.
    for (long n : {-4L, 0L, 1L, 3L, 12L, 1000L, (1L << 31)}) {
        EXPECT_EQ(xfftplan(n), nullptr) << n;
    }
    DoubleVector* x = xdvalloc(8);
    EXPECT_EQ(xdvfft(x, 12), nullptr);
    EXPECT_EQ(xdvifft(x, 0), nullptr);
    EXPECT_EQ(xdvfftabs(x, 6), nullptr);
    // Bad lengths and a null input are reported by a null result, not by ending the process as a
    // failed allocation does.
    EXPECT_EQ(xdvfft(nullptr, 8), nullptr);
    xdvfree(x);
    fftfree(nullptr);
    EXPECT_EQ(fftlength(nullptr), -1);
}

// Results are copied out after the transform, so outputs may alias inputs, and two
// handles of one length give bit-identical results.
TEST(Fft, OutputsMayAliasAndHandlesAgreeBitForBit) {
    const long n = 512;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) v = dist(gen);

    FftPlan* a = xfftplan(n);
    FftPlan* b = xfftplan(n);
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
    fftforwardreal(a, x.data(), re.data(), im.data());

    // The output replaces the first 257 of the 512 input samples, so the aliased call works on a
    // copy and x stays intact for the round trip below.
    std::vector<double> aliased = x;
    std::vector<double> im2(n / 2 + 1);
    fftforwardreal(b, aliased.data(), aliased.data(), im2.data());
    // memcmp compares bits, which is stricter than ==: it also tells 0.0 from -0.0.
    EXPECT_EQ(0, std::memcmp(re.data(), aliased.data(), sizeof(double) * (n / 2 + 1)));
    EXPECT_EQ(0, std::memcmp(im.data(), im2.data(), sizeof(double) * (n / 2 + 1)));

    // Inverse real transform written over its own real-part input.
    std::vector<double> spectrum(n);
    // Only n / 2 + 1 entries are input here, but the buffer has n because the inverse writes n
    // samples into it.
    std::copy(re.begin(), re.end(), spectrum.begin());
    fftinversereal(a, spectrum.data(), im.data(), spectrum.data());
    for (long i = 0; i < n; ++i) ASSERT_NEAR(spectrum[i], x[i], 1e-12);
    fftfree(a);
    fftfree(b);
}

// Handles share one plan per length and kind, made by whichever thread needs it first:
// handles used on several threads at once, each on lengths no handle has used yet, give
// the bits of one handle on one thread, for every kind of transform.
TEST(Fft, HandlesOnSeveralThreadsAgreeBitForBit) {
    // The other transform tests in this file stay at or below length 1024, so the first plans for
    // these two lengths are made inside the threads.
    const std::vector<long> lengths = {1L << 17, 1L << 18};  // first used here
    // Appends 4n + 2 values in a fixed order: n / 2 + 1 real and as many imaginary parts of the
    // real transform, then n values each from its inverse, the complex forward and the complex
    // inverse. Seeding by n gives each thread the same input for a length.
    auto run = [](long n, std::vector<double>* out) {
        std::mt19937 gen(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        std::vector<double> x(n), re(n), im(n), y(n);
        for (double& v : x) v = dist(gen);
        FftPlan* p = xfftplan(n);
        fftforwardreal(p, x.data(), re.data(), im.data());
        out->insert(out->end(), re.begin(), re.begin() + n / 2 + 1);
        out->insert(out->end(), im.begin(), im.begin() + n / 2 + 1);
        fftinversereal(p, re.data(), im.data(), y.data());
        out->insert(out->end(), y.begin(), y.end());
        // The samples reversed as real part and in order as imaginary part give the complex
        // transforms an input that is not purely real.
        for (long i = 0; i < n; ++i) {
            re[i] = x[n - 1 - i];
            im[i] = x[i];
        }
        fftforward(p, re.data(), im.data());
        out->insert(out->end(), re.begin(), re.end());
        // The inverse runs on the forward result, so the imaginary parts stored next depend on
        // both parts of that result, though only its real part was stored.
        fftinverse(p, re.data(), im.data());
        out->insert(out->end(), im.begin(), im.end());
        fftfree(p);
    };
    constexpr int kThreads = 4;
    // All slots exist before the threads start, and each thread writes only its own two, so no
    // lock is needed and nothing moves in memory.
    std::vector<std::vector<double>> results(kThreads * lengths.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < lengths.size(); ++k) {
                // Threads 0 and 2 start on 2^17 while 1 and 3 start on 2^18, so plans are
                // requested at once both for the same length and for different ones.
                const size_t which = (k + t) % lengths.size();  // the threads start on different lengths
                run(lengths[which], &results[t * lengths.size() + which]);
            }
        });
    // The results may be read only after the joins, which also order the threads' writes before
    // the comparison.
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < lengths.size(); ++k) {
        std::vector<double> alone;
        run(lengths[k], &alone);
        for (int t = 0; t < kThreads; ++t) {
            const std::vector<double>& r = results[t * lengths.size() + k];
            // The sizes must agree first, because memcmp reads r.size() doubles from both buffers.
            ASSERT_EQ(r.size(), alone.size());
            EXPECT_EQ(0, std::memcmp(r.data(), alone.data(), sizeof(double) * r.size())) << lengths[k] << " thread " << t;
        }
    }
}

// The build's recorded wisdom holds the very plans FFTW's planner chooses without it, so
// importing it changes no result.
TEST(Fft, RecordedWisdomGivesThePlannersOwnPlans) {
    ASSERT_NE(kFftWisdom[0], '\0');
    // Builds one text from the plans of each length 2^1 to 2^kFftWisdomTopExponent and each kind,
    // in a fixed order, so a single string comparison covers them all.
    auto describe = [] {
        std::string all;
        for (int e = 1; e <= kFftWisdomTopExponent; ++e) {
            for (int kind = 0; kind < kFftKinds; ++kind) {
                fftw_plan p = planFftKind(1 << e, kind);
                // FFTW hands over a separately allocated string, which is freed apart from the
                // plan.
                char* text = fftw_sprint_plan(p);
                all += text;
                all += "\n";
                std::free(text);
                fftw_destroy_plan(p);
            }
        }
        return all;
    };
    // Wisdom is global to the process and grows with planning. The first call clears what earlier
    // tests left, the second what describe itself added, so the last comparison rests on the
    // imported text alone.
    fftw_forget_wisdom();
    const std::string fresh = describe();
    fftw_forget_wisdom();
    ASSERT_EQ(1, fftw_import_wisdom_from_string(kFftWisdom));
    EXPECT_EQ(describe(), fresh);
}

// Keeps only the first x.size() outputs and takes x as zero before its start, hence k <= n. An
// empty b gives zeros.
std::vector<double> directConvolution(const std::vector<double>& b, const std::vector<double>& x) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        for (size_t k = 0; k < b.size() && k <= n; ++k) y[n] += b[k] * x[n - k];
    }
    return y;
}

TEST(FftFilter, GivesTheFirstSamplesOfTheLinearConvolution) {
    struct Sizes {
        long nx, nb;
    };
    // For {64, 65} the full convolution has 64 + 65 - 1 = 128 samples, exactly a power of two. A
    // transform shorter than the full length could wrap the tail onto the first samples. {3, 10}
    // has a filter longer than its input, and the last two leave one side empty.
    const Sizes sizes[] = {{1, 1}, {10, 3}, {3, 10}, {64, 65}, {100, 100}, {1000, 31}, {5, 0}, {0, 5}};
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (const Sizes& s : sizes) {
        SCOPED_TRACE(testing::Message() << "nx " << s.nx << " nb " << s.nb);
        std::vector<double> xs(s.nx), bs(s.nb);
        for (double& v : xs) v = dist(gen);
        for (double& v : bs) v = dist(gen);
        DoubleVector* x = xdvalloc(s.nx);
        DoubleVector* b = xdvalloc(s.nb);
        std::copy(xs.begin(), xs.end(), x->data);
        std::copy(bs.begin(), bs.end(), b->data);
        DoubleVector* y = xdvfftfilt(b, x);
        ASSERT_NE(y, nullptr);
        // The result is as long as the input x, whatever the filter length, so {5, 0} gives five
        // zeros and {0, 5} an empty vector rather than null.
        ASSERT_EQ(y->length, s.nx);
        std::vector<double> want = directConvolution(bs, xs);
        for (long i = 0; i < s.nx; ++i) ASSERT_NEAR(y->data[i], want[i], 1e-12) << i;
        xdvfree(x);
        xdvfree(b);
        xdvfree(y);
    }
    EXPECT_EQ(xdvfftfilt(nullptr, nullptr), nullptr);
}

}  // namespace
