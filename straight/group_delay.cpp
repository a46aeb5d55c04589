/*
 * Fills the lookup tables for a voiced pulse's phase and turns Gaussian draws into its random
 * phase. The tables are filled ahead of use; for each pulse, ssRandomPhase then has
 * ssGetGroupDelay draw, high-pass, smooth and scale a symmetric group delay, which it integrates
 * over frequency and corrects for wrapping. Smoothing is a product in the transform domain, so the
 * smoother must come from ssFillGdSmoother at the same fftl. ssRandomPhaseVariance rebuilds the
 * same chain from the same window, high-pass and scale without drawing, so a change to one side
 * has to be made in the other.
 */
#include "straight/group_delay.h"

#include <cmath>

#include "signal/fft.h"
#include "signal/printer.h"
#include "signal/random_block.h"
#include "signal/vector.h"
#include "straight/synthesis_constants.h"
#include "straight/synthesis_tables.h"

namespace {

// g[N - k] = g[k] for k = 1 .. N/2 - 1.
void mirrorEven(double* g, long fftl) {
    // Bins 0 and N/2 are their own mirrors, so the loop leaves them out; g must hold N values with
    // 0 .. N/2 already set.
    for (long k = 1; k < fftl / 2; ++k) g[fftl - k] = g[k];
}

}  // namespace

void ssFillDelayRamp(double* ramp, long fftl) {
    const double half = static_cast<double>(fftl / 2);
    const double bend = std::tanh(kDelayRampSharpness);
    ramp[0] = 0.0;
    for (long k = 1; k < fftl; ++k) {
        const double x = 2.0 * (static_cast<double>(k) - half) / static_cast<double>(fftl);
        // The ramp is odd about N/2, which keeps the delayed spectrum Hermitian. For N = 1024 and
        // k = 256, x = -0.5 and the result is about 1.57, the 2 pi k / N of a true one-sample
        // delay.
        ramp[k] = kSynthPi * (x * bend - std::tanh(kDelayRampSharpness * x));
    }
}

void ssFillGdBlend(double* blend, long fftl) {
    const double half = static_cast<double>(fftl / 2);
    for (long k = 0; k < fftl; ++k) {
        blend[k] = 1.0 / (1.0 + std::exp(-kGdBlendSlope * (static_cast<double>(k) - half) /
                                          static_cast<double>(fftl)));
    }
}

void ssFillGdHighPass(double* highPass, long fftl, double fs, double gdCornerFrequency) {
    for (long k = 0; k <= fftl / 2; ++k) {
        const double f = static_cast<double>(k + 1) * fs / static_cast<double>(fftl);
        highPass[k] = 1.0 / (1.0 + std::exp(-(f - gdCornerFrequency) / kGdHighPassWidthHz));
    }
}

DoubleVector* xssGetGroupDelaySmoothWindow(double gdbw, double fs, long fftl) {
    spDebug(100, "xssGetGroupDelaySmoothWindow", "fftl = %ld, gdbw = %f, fs = %f\n", fftl, gdbw, fs);
    DoubleVector* w = xdvalloc(fftl);
    const double half = static_cast<double>(fftl / 2);
    double sum = 0.0;
    for (long k = 0; k < w->length; ++k) {
        // gdbw must not be 0, since the centre bin would then be 0 / 0.
        const double u = (static_cast<double>(k) - half) * fs / static_cast<double>(fftl) / gdbw;
        w->data[k] = std::exp(-(kSynthPi / 4.0) * u * u);
        sum += w->data[k];
    }
    // A unit sum lets the smoothing keep the local mean of what it smooths.
    for (long k = 0; k < w->length; ++k) w->data[k] /= sum;
    return w;
}

void ssFillGdSmoother(FftPlan* fft, double* smoother, double gdbw, double fs, long fftl) {
    DoubleVector* w = xssGetGroupDelaySmoothWindow(gdbw, fs, fftl);
    DoubleVector* re = xdvalloc(fftl / 2 + 1);
    DoubleVector* im = xdvalloc(fftl / 2 + 1);
    DoubleVector* shifted = xdvalloc(fftl);
    // Half swap brings the peak to index 0; the window is then even, its transform real.
    for (long k = 0; k < fftl; ++k) shifted->data[k] = w->data[(k + fftl / 2) % fftl];
    fftforwardreal(fft, shifted->data, re->data, im->data);
    for (long k = 0; k <= fftl / 2; ++k) smoother[k] = re->data[k];
    mirrorEven(smoother, fftl);
    xdvfree(shifted);
    xdvfree(im);
    xdvfree(re);
    xdvfree(w);
}

double ssGroupDelayScale(double gdbw, double gdsd, double fs, long fftl) {
    const double n = static_cast<double>(fftl);
    // Averaging over gdbw shrinks the noise by roughly the root of the number of bins covered, and
    // the first factor undoes that. With fftl = 1024, fs = 16000, gdbw = 70 and gdsd = 0.5, it is
    // sqrt(4.48) = 2.12, the step per bin is 0.049 and the product is about 0.104.
    return std::sqrt(n * gdbw / fs) * (2.0 * kSynthPi * fs / n) * gdsd / 1000.0;
}

void ssGetGroupDelay(FftPlan* fft, const double* smoother, const double* highPass, double gdbw,
                     double gdsd, double fs, long fftl, double* g, double* halfRe, double* halfIm,
                     double* work) {
    spDebug(100, "xssGetGroupDelay", "fftl = %ld, gdbw = %f, gdsd = %f, fs = %f\n", fftl, gdbw,
            gdsd, fs);
    const long half = fftl / 2;
    const double c = ssGroupDelayScale(gdbw, gdsd, fs, fftl);
    // This path works inside the plan's own arrays and leaves halfRe, halfIm and work untouched.
    // It needs a plan of exactly fftl; otherwise the other branch does the same steps through the
    // caller's arrays. Both draw N/2 + 1 Gaussians, so the random sequence advances equally.
    if (smoother != nullptr && fftlength(fft) == fftl) {
        // Circular convolution along frequency: the noise is even, so its transform is
        // Hermitian and the real transforms carry it whole. The noise is drawn into the
        // transform's own arrays and convolved there.
        double* noise = fftRealData(fft);
        randomGaussFill(noise, half + 1);
        // The high-pass acts before the smoothing, so its edge is smoothed along with the noise;
        // ssRandomPhaseVariance relies on this order.
        if (highPass != nullptr) {
            for (long k = 0; k <= half; ++k) noise[k] *= highPass[k];
        }
        mirrorEven(noise, fftl);
        fftExecuteForwardReal(fft);
        double* bins = fftHalfData(fft);
        for (long k = 0; k <= half; ++k) {
            bins[2 * k] *= smoother[k];
            bins[2 * k + 1] *= smoother[k];
        }
        bins[1] = 0.0;  // bins 0 and N/2 are real
        bins[2 * half + 1] = 0.0;
        fftExecuteInverseReal(fft);
        const double scale = fftScale(fft);
        // The inverse transform has overwritten the noise array with its result, which still needs
        // the plan's scale.
        for (long k = 0; k <= half; ++k) g[k] = (noise[k] * scale) * c;
    } else {
        randomGaussFill(g, half + 1);
        if (highPass != nullptr) {
            for (long k = 0; k <= half; ++k) g[k] *= highPass[k];
        }
        if (smoother != nullptr) {
            mirrorEven(g, fftl);
            fftforwardreal(fft, g, halfRe, halfIm);
            for (long k = 0; k <= half; ++k) {
                halfRe[k] *= smoother[k];
                halfIm[k] *= smoother[k];
            }
            fftinversereal(fft, halfRe, halfIm, work);
            for (long k = 0; k <= half; ++k) g[k] = work[k];
        }
        for (long k = 0; k <= half; ++k) g[k] *= c;
    }
    mirrorEven(g, fftl);
}

DoubleVector* xssGetGroupDelay(FftPlan* fft, const DoubleVector* smoother,
                               const DoubleVector* highPass, double gdbw, double gdsd, double fs,
                               long fftl) {
    DoubleVector* g = xdvalloc(fftl);
    DoubleVector* re = xdvalloc(fftl / 2 + 1);
    DoubleVector* im = xdvalloc(fftl / 2 + 1);
    DoubleVector* work = xdvalloc(fftl);
    ssGetGroupDelay(fft, smoother != nullptr ? smoother->data : nullptr,
                    highPass != nullptr ? highPass->data : nullptr, gdbw, gdsd, fs, fftl, g->data,
                    re->data, im->data, work->data);
    xdvfree(work);
    xdvfree(im);
    xdvfree(re);
    return g;
}

void ssRandomPhase(SynthesisTables* tables, double* psi) {
    const long fftl = tables->fftl;
    SynthesisScratch& s = tables->scratch;
    ssGetGroupDelay(tables->fft, tables->gdSmoother->data, tables->gdHighPass->data, tables->gdbw,
                    tables->gdsd, tables->fs, fftl, psi, s.halfRe, s.halfIm, s.work);
    // Integrate the delay into a phase with phi[0] = 0.
    const double g0 = psi[0];
    double sum = 0.0;
    for (long k = 0; k < fftl; ++k) {
        sum += psi[k];
        // Removing g[0] makes psi[k] the sum of g[1] .. g[k].
        psi[k] = sum - g0;
    }
    const double twoPi = 2.0 * kSynthPi;
    // Must be taken before the last loop overwrites psi. If psi[N-1] + psi[1] is 7.0, wrap is
    // 0.717 - 6.283 = -5.566; after the negation bins 1 and N-1 add up to about -5.566 - 7.0 =
    // -12.566, which is -4 pi, so they are conjugate.
    const double wrap = std::fmod(psi[fftl - 1] + psi[1], twoPi) - twoPi;
    const double* blend = tables->gdBlend->data;
    for (long k = 0; k < fftl; ++k) psi[k] = wrap * blend[k] - psi[k];
}

void ssRandomPhaseVariance(long fftl, double fs, double gdbw, double gdsd, double gdCornerFrequency,
                           double* variance) {
    const long half = fftl / 2;
    DoubleVector* window = xssGetGroupDelaySmoothWindow(gdbw, fs, fftl);
    DoubleVector* highPass = xdvalloc(half + 1);
    ssFillGdHighPass(highPass->data, fftl, fs, gdCornerFrequency);
    const double c = ssGroupDelayScale(gdbw, gdsd, fs, fftl);
    // The smoothing kernel at offset d (the window half-swapped: its peak at d = 0).
    auto kernel = [&](long d) { return window->data[(((d % fftl) + fftl) % fftl + half) % fftl]; };
    // g[i] = c sum_j n_j highPass[j] (kernel(i - j) + kernel(i + j)) over the draws n_j,
    // j = 0 .. N/2 (the noise is mirrored, so bins j and N - j share a draw; 0 and N/2 do
    // not repeat), and psi[k] = sum_{i=1..k} g[i] (psi is negated, which leaves its
    // variance). weight[j] accumulates psi[k]'s coefficient of n_j.
    DoubleVector* weight = xdvalloc(half + 1);
    for (long j = 0; j <= half; ++j) weight->data[j] = 0.0;
    variance[0] = 0.0;
    // Starts at 1 because ssRandomPhase subtracts g[0], which also makes variance[0] zero.
    // Carrying weight from one k to the next keeps the work at about H * H steps.
    for (long k = 1; k <= half; ++k) {
        double sum = 0.0;
        for (long j = 0; j <= half; ++j) {
            const double mirror = j == 0 || j == half ? 0.0 : kernel(k + j);
            weight->data[j] += c * highPass->data[j] * (kernel(k - j) + mirror);
            // The draws are independent with unit variance, so the variance of their weighted sum
            // is the sum of the squared weights.
            sum += weight->data[j] * weight->data[j];
        }
        variance[k] = sum;
    }
    xdvfree(weight);
    xdvfree(highPass);
    xdvfree(window);
}

void ssSubSampleDelayPhase(double* phase, const double* delayRamp, long n, double frac) {
    if (frac == 0.0) return;
    for (long k = 0; k < n; ++k) phase[k] -= frac * delayRamp[k];
}
