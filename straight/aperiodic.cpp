#include "straight/aperiodic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "signal/fft.h"
#include "signal/ops.h"
#include "signal/random_block.h"
#include "signal/vector_math.h"
#include "signal/vector.h"
#include "straight/synthesis_constants.h"
#include "straight/synthesis_tables.h"

namespace {

// Draws n Gaussians, keeps the first min(n, fftl) in out with the mean of all n removed and
// zero-fills out up to fftl. Returns the number kept.
long drawMeanFreeNoise(double* out, long n, long fftl) {
    const long keep = std::min(n, fftl);
    const double sum = randomGaussFillSum(out, keep, n);
    const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
    for (long i = 0; i < keep; ++i) out[i] -= mean;
    std::fill(out + std::max(keep, 0L), out + fftl, 0.0);
    return keep;
}

// Number of samples of a period of `samples` (rounded half up), bounded to 0 .. limit.
long roundedCount(double samples, long limit) {
    const double r = roundHalfUp(samples);
    if (!(r >= 0.0)) return 0;
    return r >= static_cast<double>(limit) ? limit : static_cast<long>(r);
}

// The rounded period T0 of the low-cut response: at least 1, at most kMaxLowCutPeriod.
int64_t lowCutPeriod(double T) {
    const double r = roundHalfUp(T);
    if (!(r >= 1.0)) return 1;
    return r >= static_cast<double>(kMaxLowCutPeriod) ? kMaxLowCutPeriod : static_cast<int64_t>(r);
}

}  // namespace

long ssNoiseDrawCount(double samples) { return roundedCount(samples, kMaxNoisePeriod); }

void ssFillTimeWindow(double* window, long fftl) {
    DoubleVector* h = xdvhanning(fftl);
    for (long i = 0; i < fftl; ++i) {
        window[i] = 1.0 / (1.0 + std::exp(-kTimeWindowSlope * (h->data[i] - kTimeWindowCentre)));
    }
    xdvfree(h);
}

void ssAperiodicColumns(long apcols, double apff, const long* frequencyMap, long fftl,
                        long* columns) {
    const double last = static_cast<double>(apcols - 1);
    for (long j = 0; j <= fftl / 2; ++j) {
        const double pos = roundHalfUp(static_cast<double>(frequencyMap[j]) * apff);
        columns[j] = pos >= last ? apcols - 1 : static_cast<long>(pos);
    }
}

void ssAperiodicWeights(const double* row, const long* columns, long fftl, double* aw, double* pw) {
    // 10^(x/20) as exp(x ln(10)/20): the same value to rounding, at a fraction of pow's cost.
    const double dbToLog = std::numbers::ln10 / 20.0;
    const long half = fftl / 2;
    // pw holds the exponents until the weights are known.
    for (long j = 0; j <= half; ++j) pw[j] = row[columns[j]] * dbToLog;
    vexp(pw, aw, half + 1);
    for (long j = 0; j <= half; ++j) {
        if (aw[j] > 1.0) aw[j] = 1.0;
        pw[j] = std::sqrt(std::max(1.0 - aw[j] * aw[j], 0.0));
    }
    for (long j = 1; j < half; ++j) {
        aw[fftl - j] = aw[j];
        pw[fftl - j] = pw[j];
    }
}

void ssLowCutResponse(FftPlan* fft, double T, long fftl, double* U, double* halfRe, double* halfIm,
                      double* work) {
    const int64_t T0 = lowCutPeriod(T);
    const long n = T0 < fftl / 2 ? static_cast<long>(T0) : fftl / 2;
    // Taps of the Hanning window of length 2 T0 from its peak (index T0 - 1) downwards,
    // laid out circularly around index 0.
    const double step = 2.0 * kSynthPi / static_cast<double>(2 * T0 + 1);
    auto tap = [&](int64_t i) { return 0.5 - 0.5 * std::cos(step * static_cast<double>(i + 1)); };
    double* h = work;
    std::fill(h, h + fftl, 0.0);
    h[0] = tap(T0 - 1);
    double sum = 0.0;
    for (long j = 1; j < n; ++j) {
        h[j] = h[fftl - j] = tap(T0 - 1 - j);
        sum += h[j];
    }
    const double s = h[0] + 2.0 * sum;
    for (long j = 0; j < fftl; ++j) h[j] = -h[j] / s;
    h[0] += 1.0;
    fftforwardreal(fft, h, halfRe, halfIm);
    for (long k = 0; k <= fftl / 2; ++k) U[k] = std::sqrt(halfRe[k] * halfRe[k] + halfIm[k] * halfIm[k]);
}

const double* ssLowCutResponseCached(SynthesisTables* tables, double T) {
    SynthesisScratch& s = tables->scratch;
    const long half = tables->fftl / 2 + 1;
    const int64_t key = lowCutPeriod(T);
    const long slot = static_cast<long>(key % kLowCutCacheSlots);
    double* U = s.lowCut + slot * half;
    if (s.lowCutKey[slot] != key) {
        ssLowCutResponse(tables->fft, T, tables->fftl, U, s.halfRe, s.halfIm, s.work);
        s.lowCutKey[slot] = key;
    }
    return U;
}

namespace {

// The aperiodic noise of one period, transformed: its N/2 + 1 bins are left in the
// transform's own bins (interleaved re, im).
void noiseSpectrumInPlace(SynthesisTables* tables, double F0p, int decay) {
    SynthesisScratch& s = tables->scratch;
    const long fftl = tables->fftl;
    double* noise = fftRealData(tables->fft);
    const long count = ssNoiseDrawCount(tables->fs / F0p);
    const long keep = drawMeanFreeNoise(noise, count, fftl);
    if (decay == 1) {
        // Mean of g^2 exp(-2t/0.01) over one period (t = 0 .. 1/F0p s) is 1.
        const double q = 2.0 / (kNoiseDecaySeconds * F0p);
        const double g = std::sqrt(q / (1.0 - std::exp(-q)));
        for (long i = 0; i < keep; ++i) noise[i] = noise[i] * g * s.decay[i];
    }
    fftExecuteForwardReal(tables->fft);
}

}  // namespace

void ssAperiodicNoiseSpectrum(SynthesisTables* tables, double F0p, int decay) {
    SynthesisScratch& s = tables->scratch;
    noiseSpectrumInPlace(tables, F0p, decay);
    const double* bins = fftHalfData(tables->fft);
    for (long k = 0; k <= tables->fftl / 2; ++k) {
        s.noiseRe[k] = bins[2 * k];
        s.noiseIm[k] = bins[2 * k + 1];
    }
}

void ssVoicedMix(SynthesisTables* tables, const double* logMagnitude, const double* phase,
                 double F0p, const double* lowCut, int decay, double* y) {
    SynthesisScratch& s = tables->scratch;
    const long fftl = tables->fftl;
    const long half = fftl / 2;
    // The noise's bins stay in the transform's bins, where the loop below puts the product.
    noiseSpectrumInPlace(tables, F0p, decay);
    double* bins = fftHalfData(tables->fft);
    const double* aw = tables->aperiodicWeight->data;
    const double* pw = tables->periodicWeight->data;
    const double gain = std::sqrt(tables->fs / F0p);
    // Both parts are linear in X, so one inverse transform carries their sum
    // Z = X M with M = gain U pw + Noise aw. Only Re ifft(Z) is wanted: that is the inverse
    // of the Hermitian part (Z[k] + conj Z[N-k]) / 2, which a real inverse transform takes
    // from bins 0 .. N/2. M is Hermitian and |X| even, so the Hermitian part is
    // |X[k]| M[k] (exp(i phase[k]) + exp(-i phase[N-k])) / 2. The half swap is the factor
    // (-1)^k.
    vexp(logMagnitude, s.magnitude, half + 1);
    vsincos(phase, s.sinPhase, s.cosPhase, fftl);
    const double* sn = s.sinPhase;
    const double* cs = s.cosPhase;
    for (long k = 0; k <= half; ++k) {
        const double u = lowCut != nullptr ? lowCut[k] : 1.0;
        const double mRe = gain * u * pw[k] + aw[k] * bins[2 * k];
        const double mIm = aw[k] * bins[2 * k + 1];
        // (exp(i phase[k]) + exp(-i phase[N-k])) / 2; bins 0 and N/2 are their own mirror.
        const long mirror = (fftl - k) & (fftl - 1);
        const double cRe = 0.5 * (cs[k] + cs[mirror]);
        const double cIm = 0.5 * (sn[k] - sn[mirror]);
        const double sign = (k & 1) ? -s.magnitude[k] : s.magnitude[k];
        bins[2 * k] = sign * (mRe * cRe - mIm * cIm);
        bins[2 * k + 1] = sign * (mRe * cIm + mIm * cRe);
    }
    bins[1] = 0.0;  // bins 0 and N/2 are real
    bins[2 * half + 1] = 0.0;
    fftExecuteInverseReal(tables->fft);
    const double* r = fftRealData(tables->fft);
    const double scale = fftScale(tables->fft);
    const double* window = tables->timeWindow->data;
    for (long i = 0; i < fftl; ++i) y[i] = (r[i] * scale) * window[i];
}

void ssNoiseBurst(SynthesisTables* tables, const double* logRe, const double* logIm, double* y) {
    SynthesisScratch& s = tables->scratch;
    ssBurstFilter(tables, logRe, logIm, s.halfRe, s.halfIm, s.work);
    ssBurstFromFilter(tables, s.halfRe, s.halfIm, s.work, y);
}

void ssBurstFilter(SynthesisTables* tables, const double* logRe, const double* logIm, double* re,
                   double* im, double* r) {
    SynthesisScratch& s = tables->scratch;
    const long half = tables->fftl / 2;
    vexp(logRe, s.magnitude, half + 1);
    vsincos(logIm, s.sinPhase, s.cosPhase, half + 1);
    for (long k = 0; k <= half; ++k) {
        const double sign = (k & 1) ? -s.magnitude[k] : s.magnitude[k];
        re[k] = sign * s.cosPhase[k];
        im[k] = sign * s.sinPhase[k];
    }
    fftinversereal(tables->fft, re, im, r);
}

void ssBurstFromFilter(SynthesisTables* tables, const double* re, const double* im, const double* r,
                       double* y) {
    SynthesisScratch& s = tables->scratch;
    const long fftl = tables->fftl;
    const long half = fftl / 2;
    const long count = ssNoiseDrawCount(tables->fs / kBurstsPerSecond);
    const long keep = drawMeanFreeNoise(s.noise, count, fftl);
    // The product of the spectra is the circular convolution of the noise with r; the first
    // keep - 1 samples also hold the terms that wrapped around from r's end, which the
    // linear convolution does not have, so they are taken off again.
    fftforwardreal(tables->fft, s.noise, s.noiseRe, s.noiseIm);
    for (long k = 0; k <= half; ++k) {
        const double pRe = re[k] * s.noiseRe[k] - im[k] * s.noiseIm[k];
        const double pIm = re[k] * s.noiseIm[k] + im[k] * s.noiseRe[k];
        s.noiseRe[k] = pRe;
        s.noiseIm[k] = pIm;
    }
    fftinversereal(tables->fft, s.noiseRe, s.noiseIm, y);
    for (long m = 0; m + 1 < keep; ++m) {
        double wrapped = 0.0;
        for (long i = m + 1; i < keep; ++i) wrapped += s.noise[i] * r[fftl + m - i];
        y[m] -= wrapped;
    }
    const double* window = tables->timeWindow->data;
    for (long m = 0; m < fftl; ++m) y[m] *= window[m];
}
