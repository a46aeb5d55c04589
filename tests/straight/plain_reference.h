/*
 * Computes expected output samples for the tests, starting in both pulse and burst from the
 * minimum-phase spectrum of a spectrogram row and ending with the half-swapped time signal under a
 * fixed window. The voiced pulse shapes that spectrum by delay, random phase and aperiodicity
 * weights, while the burst convolves its time response with noise. Random numbers are taken in a
 * fixed order, group delay noise first and aperiodic noise second, so a caller seeds just before
 * the call and the order of the steps must stay. The half-length tables assume an even transform
 * length.
 */
#pragma once
// A direct, unoptimised formulation of one voiced pulse and one unvoiced burst: full-length
// complex transforms, every table computed here from its formula, one Gaussian at a time
// from the process-wide generator. The engine's fast forms are checked against it with the
// same seed.

#include <cmath>
#include <complex>
#include <vector>

#include "signal/fft.h"
#include "signal/random.h"

namespace plain {

using cvec = std::vector<std::complex<double>>;
using rvec = std::vector<double>;

constexpr double kPi = 3.14159265358979323846;

// Adds no scaling of its own: a forward and inverse round trip gives back the input only because
// fftinverse includes the factor 1/n.
inline cvec transform(const cvec& x, bool inverse) {
    const long n = static_cast<long>(x.size());
    FftPlan* p = xfftplan(n);
    rvec re(n), im(n);
    for (long i = 0; i < n; ++i) {
        re[i] = x[i].real();
        im[i] = x[i].imag();
    }
    if (inverse) {
        fftinverse(p, re.data(), im.data());
    } else {
        fftforward(p, re.data(), im.data());
    }
    fftfree(p);
    cvec y(n);
    for (long i = 0; i < n; ++i) y[i] = {re[i], im[i]};
    return y;
}
inline cvec fft(const cvec& x) { return transform(x, false); }
inline cvec ifft(const cvec& x) { return transform(x, true); }

// The zero end points are left out, so m = 3 gives 0.5, 1, 0.5.
inline rvec hanning(long m) {
    rvec w(m);
    for (long i = 0; i < m; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * (i + 1) / (m + 1.0));
    return w;
}

// Real part of the inverse transform, half-swapped (origin at n/2).
inline rvec swappedReal(const cvec& X) {
    const long n = static_cast<long>(X.size());
    cvec x = ifft(X);
    rvec y(n);
    for (long i = 0; i < n; ++i) y[(i + n / 2) % n] = x[i].real();
    return y;
}

// A logistic of the Hanning window that crosses one half where the window is 0.3. It is about
// 0.001 at the ends and practically 1 in the middle, so it fades only the edges.
inline rvec timeWindow(long n) {
    rvec h = hanning(n), w(n);
    for (long i = 0; i < n; ++i) w[i] = 1.0 / (1.0 + std::exp(-23.0 * (h[i] - 0.3)));
    return w;
}

// Output bin i reads row column i / frequencyScale, cut to an integer and limited to Nyquist. With
// n = 1024, a scale of 2 sends bin 5 to column 2, and a scale of 0.5 sends bin 300 to 512 instead
// of 600.
inline std::vector<long> frequencyMap(long n, double frequencyScale) {
    std::vector<long> m(n / 2 + 1);
    for (long i = 0; i <= n / 2; ++i) {
        long b = static_cast<long>(std::trunc(i / frequencyScale));
        m[i] = b < n / 2 ? b : n / 2;
    }
    return m;
}

// DC and Nyquist have no partner and are written once; the other bins are copied to n - k.
inline rvec mirrored(const rvec& half, long n) {
    rvec v(n, 0.0);
    for (long k = 0; k <= n / 2; ++k) v[k] = half[k];
    for (long k = 1; k < n / 2; ++k) v[n - k] = v[k];
    return v;
}

inline std::vector<double> draws(long count) {
    std::vector<double> v(count);
    for (auto& x : v) x = randomGauss(0.0, 1.0);
    return v;
}

// The mean is taken over all count draws, even if the caller later uses only the first n of them.
inline std::vector<double> meanFreeDraws(long count) {
    std::vector<double> v = draws(count);
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= count;
    for (auto& x : v) x -= mean;
    return v;
}

// The minimum-phase spectrum of a spectrogram row (weight may be empty).
inline cvec minimumPhase(const double* row, long n, double frequencyScale, const rvec& weight,
                         double floor, int zeroPhase) {
    auto map = frequencyMap(n, frequencyScale);
    rvec lambdaHalf(n / 2 + 1);
    for (long i = 0; i <= n / 2; ++i) {
        double s = row[map[i]];
        if (!weight.empty()) s *= weight[i];
        // A positive floor keeps the logarithm finite where the row or the weight is zero.
        lambdaHalf[i] = std::log(s + floor);
    }
    rvec lam = mirrored(lambdaHalf, n);
    cvec L(n);
    for (long i = 0; i < n; ++i) L[i] = lam[i];
    cvec c = ifft(L);
    for (auto& v : c) v = v.real();
    // Doubling the positive half of the cepstrum and clearing the rest keeps the log magnitude and
    // adds the matching minimum phase. With zeroPhase 1 the cepstrum stays even and the spectrum
    // real.
    if (zeroPhase != 1) {
        for (long i = 1; i < n / 2; ++i) c[i] *= 2.0;
        for (long i = n / 2; i < n; ++i) c[i] = 0.0;
    }
    rvec h = hanning(n);
    // The factor is near 1 at both ends of the array and falls to 0 between about n/4 and 3n/4,
    // which smooths the log spectrum.
    for (long i = 0; i < n; ++i) c[i] *= 1.0 / (1.0 + std::exp(60.0 * (h[i] - 0.5)));
    cvec C = fft(c);
    cvec X(n);
    for (long k = 0; k < n; ++k) X[k] = std::exp(C[k]);
    return X;
}

// Random phase factor exp(i psi) of one pulse.
inline cvec randomPhaseFactor(long n, double fs, double gdbw, double gdsd, double corner) {
    const long half = n / 2;
    rvec noise = draws(half + 1);
    for (long k = 0; k <= half; ++k)
        noise[k] *= 1.0 / (1.0 + std::exp(-((k + 1) * fs / n - corner) / 300.0));
    rvec g = mirrored(noise, n);
    // Smoothing response: the half-swapped normalised Gaussian, real part of its transform.
    rvec w(n);
    double sum = 0.0;
    for (long k = 0; k < n; ++k) {
        double u = (k - half) * fs / n / gdbw;
        w[k] = std::exp(-(kPi / 4.0) * u * u);
        sum += w[k];
    }
    cvec ws(n);
    // The peak moves to index 0 so that smoothing doesn't shift the delay along frequency, and
    // dividing by the sum keeps its mean.
    for (long k = 0; k < n; ++k) ws[k] = w[(k + half) % n] / sum;
    cvec S = fft(ws);
    cvec G(n);
    for (long k = 0; k < n; ++k) G[k] = g[k];
    G = fft(G);
    for (long k = 0; k < n; ++k) G[k] *= S[k].real();
    G = ifft(G);
    // The bin spacing in radians per second times gdsd in seconds gives phase per bin. The square
    // root offsets the loss of spread from averaging over about n * gdbw / fs bins.
    const double c = std::sqrt(n * gdbw / fs) * (2.0 * kPi * fs / n) * gdsd / 1000.0;
    rvec gh(half + 1);
    for (long k = 0; k <= half; ++k) gh[k] = c * G[k].real();
    g = mirrored(gh, n);
    rvec phi(n);
    double acc = 0.0;
    for (long k = 0; k < n; ++k) {
        acc += g[k];
        phi[k] = acc - g[0];
    }
    // Bins 1 and n - 1 must have opposite phases up to whole turns. The blend values of such a
    // pair add up to 1, so b cancels their phase sum modulo 2 pi: a sum of 7.0 gives 0.717 - 6.283
    // = -5.566.
    const double b = std::fmod(phi[n - 1] + phi[1], 2.0 * kPi) - 2.0 * kPi;
    cvec E(n);
    for (long k = 0; k < n; ++k) {
        double blend = 1.0 / (1.0 + std::exp(-40.0 * (k - half) / static_cast<double>(n)));
        E[k] = std::polar(1.0, b * blend - phi[k]);
    }
    return E;
}

// Passed to voicedPulse by non-const reference, because that function may overwrite gdsd.
struct PulseSetup {
    long n = 1024;
    double fs = 44100.0;
    double frequencyScale = 1.0;
    double gdbw = 70.0;
    double gdsd = 0.5;
    double corner = 4000.0;
    int subSampleShift = 1;
    int zeroPhase = 0;
    int randomGroupDelay = 1;
    int gdsdFromPeriod = 0;
    int legacyMode = 0;
    double gdsdPeriodRatio = 0.2;
};

// One voiced pulse, written step by step.
inline rvec voicedPulse(PulseSetup& p, const double* specRow, double floor, const double* apRow,
                        long apcols, double apff, double S, double F0p) {
    const long n = p.n;
    const long half = n / 2;
    const double T = p.fs / F0p;
    rvec U, wv;
    // Legacy mode weights the spectrum before the minimum phase is taken, so the low cut reaches
    // both the periodic and the aperiodic part. At 200 Hz it is centred on 140 Hz with a slope of
    // 20 Hz.
    if (p.legacyMode == 1) {
        wv.resize(half + 1);
        for (long i = 0; i <= half; ++i)
            wv[i] = 1.0 / (1.0 + std::exp(-(p.fs * i / n - 0.7 * F0p) * (10.0 / F0p)));
    } else {
        const long T0 = static_cast<long>(std::floor(T + 0.5));
        rvec w = hanning(2 * T0);
        cvec h(n, 0.0);
        h[0] = w[T0 - 1];
        const long taps = T0 < half ? T0 : half;
        for (long j = 1; j < taps; ++j) h[j] = h[n - j] = w[T0 - 1 - j];
        double s = h[0].real();
        for (long j = 1; j < taps; ++j) s += 2.0 * h[j].real();
        // Dividing by the sum of all taps and subtracting from a unit impulse makes the response
        // exactly one minus a low-pass, hence zero at DC.
        for (auto& v : h) v = -v / s;
        h[0] += 1.0;
        cvec H = fft(h);
        U.resize(n);
        for (long k = 0; k < n; ++k) U[k] = std::abs(H[k]);
    }
    cvec X = minimumPhase(specRow, n, p.frequencyScale, wv, floor, p.zeroPhase);
    const long p0 = static_cast<long>(std::floor(S + 0.5));
    // The fraction lies in [-0.5, 0.5): S = 100.6 rounds to 101 and leaves -0.4. Only this part is
    // applied here; the whole-sample position is not returned.
    const double frac = p.subSampleShift == 1 ? S - p0 : 0.0;
    if (frac != 0.0) {
        // The exponential form of the delay ramp (the engine uses the tanh form).
        const double A = 1.0 + (1.0 - std::exp(15.0)) / (1.0 + std::exp(15.0));
        // Bin 0 can be skipped because the A term makes the ramp zero there.
        for (long k = 1; k < n; ++k) {
            double x = 2.0 * (k - half) / static_cast<double>(n);
            double E = std::exp(15.0 * x);
            double ramp = kPi * ((1.0 - E) / (1.0 + E) + x - A * x);
            X[k] *= std::polar(1.0, -frac * ramp);
        }
    }
    if (p.randomGroupDelay == 1) {
        // A fifth of the period by default: 200 Hz gives 0.2 * 5 ms = 1 ms. The value stays in the
        // caller's setup after the call.
        if (p.gdsdFromPeriod == 1) p.gdsd = p.gdsdPeriodRatio * 1000.0 / F0p;
        cvec E = randomPhaseFactor(n, p.fs, p.gdbw, p.gdsd, p.corner);
        for (long k = 0; k < n; ++k) X[k] *= E[k];
    }
    auto map = frequencyMap(n, p.frequencyScale);
    rvec awHalf(half + 1), pwHalf(half + 1);
    for (long j = 0; j <= half; ++j) {
        long idx = static_cast<long>(std::floor(map[j] * apff + 0.5));
        if (idx >= apcols - 1) idx = apcols - 1;
        awHalf[j] = std::min(std::pow(10.0, apRow[idx] / 20.0), 1.0);
        // The squares of the two shares add up to 1: -20 dB gives 0.1 and 0.995. Levels above 0 dB
        // are capped at 1, leaving no periodic part.
        pwHalf[j] = std::sqrt(std::max(1.0 - awHalf[j] * awHalf[j], 0.0));
    }
    rvec aw = mirrored(awHalf, n), pw = mirrored(pwHalf, n);
    // Aperiodic part: one period of noise.
    const long Tn = static_cast<long>(std::floor(T + 0.5));
    rvec noise = meanFreeDraws(Tn);
    if (p.legacyMode != 1) {
        // The gain restores the mean power lost to the 10 ms decay over one period. At 200 Hz, q
        // is 1 and g is 1.258.
        const double q = 2.0 / (0.01 * F0p);
        const double g = std::sqrt(q / (1.0 - std::exp(-q)));
        for (long i = 0; i < Tn; ++i) noise[i] = noise[i] * g * std::exp(-i / (0.01 * p.fs));
    }
    cvec N(n, 0.0);
    for (long i = 0; i < Tn && i < n; ++i) N[i] = noise[i];
    N = fft(N);
    cvec A(n);
    // Must run before the next loop, which changes X by the low cut and the periodic share meant
    // for the periodic part alone.
    for (long k = 0; k < n; ++k) A[k] = X[k] * (N[k] * aw[k]);
    for (long k = 0; k < n; ++k) {
        if (!U.empty()) X[k] *= U[k];
        X[k] *= pw[k];
    }
    rvec per = swappedReal(X), ape = swappedReal(A), win = timeWindow(n);
    rvec y(n);
    // The noise has about T samples of unit power, so the periodic part needs sqrt(T) to reach the
    // same energy.
    for (long i = 0; i < n; ++i) y[i] = (std::sqrt(T) * per[i] + ape[i]) * win[i];
    return y;
}

// One unvoiced burst (weight may be empty).
inline rvec unvoicedBurst(const PulseSetup& p, const double* specRow, const rvec& weight,
                          double floor) {
    const long n = p.n;
    cvec X = minimumPhase(specRow, n, p.frequencyScale, weight, floor, p.zeroPhase);
    rvec r = swappedReal(X);
    const long Tb = static_cast<long>(std::floor(p.fs / 1000.0 + 0.5));
    rvec noise = meanFreeDraws(Tb);
    rvec win = timeWindow(n), y(n, 0.0);
    // Direct convolution, cut off at n samples, so nothing wraps round to the start. At 44100 Hz
    // the noise is 44 samples, one millisecond.
    for (long m = 0; m < n; ++m) {
        for (long i = 0; i < Tb && i <= m; ++i) y[m] += noise[i] * r[m - i];
        y[m] *= win[m];
    }
    return y;
}

}  // namespace plain
