#pragma once
// Measures of an analysis on a real recording, for bench_analyze: mel-cepstral distortion
// between two waveforms, a slow reference F0 and the F0 roughness. None of them uses the
// analyser's own estimators, so they judge it from outside.

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "analyze/dsp_util.h"
#include "signal/fft.h"

namespace voice_measures {

constexpr double kPi = 3.14159265358979323846;

// Mel-cepstra: 24 coefficients per 5 ms frame from a 1024-sample Hann window (23 ms at
// 44.1 kHz) and a 2048-point transform. The log amplitude is read on a frequency axis
// warped by the first-order all-pass of factor 0.55 (close to the mel scale at 44.1 kHz)
// at 513 equally spaced warped frequencies from 0 to the Nyquist frequency, and its
// cosine series gives c_0 .. c_24 with ln|X(w)| = c_0 + 2 sum_d c_d cos(d w~).
struct MelCepstra {
    static constexpr int kOrder = 24;
    static constexpr double kAlpha = 0.55;
    static constexpr double kHopS = 0.005;
    std::vector<std::vector<double>> c;  // per frame, kOrder + 1 values
    std::vector<double> energyDb;        // per frame, window energy in dB
};

// The same with the warping factor `alpha`, the power spectrum floored at `floorRatio` of
// the frame's largest bin, and x read from sample `lag` on (x(n + lag), 0 outside).
inline MelCepstra melCepstra(const std::vector<double>& x, double fs, double alpha, double floorRatio, long lag = 0);

inline MelCepstra melCepstra(const std::vector<double>& x, double fs) {
    return melCepstra(x, fs, MelCepstra::kAlpha, 1e-10);
}

inline MelCepstra melCepstra(const std::vector<double>& x, double fs, double alpha, double floorRatio, long lag) {
    const long window = 1024, n = 2048, warpedPoints = 512;
    MelCepstra out;
    const long hop = std::lround(MelCepstra::kHopS * fs);
    const long length = static_cast<long>(x.size());
    FftPlan* plan = xfftplan(n);
    std::vector<double> frame(n), re(n / 2 + 1), im(n / 2 + 1), logAmp(n / 2 + 1), warped(warpedPoints + 1);
    // Linear frequency (in bins) of each warped frequency: the inverse warp is the warp of
    // factor -alpha.
    std::vector<double> atBin(warpedPoints + 1);
    for (long m = 0; m <= warpedPoints; ++m) {
        const double w = kPi * m / warpedPoints;
        const double a = -alpha;
        const double lin = w + 2.0 * std::atan(a * std::sin(w) / (1.0 - a * std::cos(w)));
        atBin[m] = std::min(static_cast<double>(n / 2), std::max(0.0, lin / kPi * (n / 2)));
    }
    // cosTable[d][m] = cos(d pi m / warpedPoints), the cosine series' terms.
    std::vector<std::vector<double>> cosTable(MelCepstra::kOrder + 1, std::vector<double>(warpedPoints + 1));
    for (int d = 0; d <= MelCepstra::kOrder; ++d)
        for (long m = 0; m <= warpedPoints; ++m) cosTable[d][m] = std::cos(d * kPi * m / warpedPoints);
    for (long centre = 0; centre < length; centre += hop) {
        double energy = 0.0;
        std::fill(frame.begin(), frame.end(), 0.0);
        for (long j = 0; j < window; ++j) {
            const long at = centre - window / 2 + j + lag;
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (j + 0.5) / window);
            const double v = at >= 0 && at < length ? x[at] * w : 0.0;
            frame[j] = v;
            energy += v * v;
        }
        fftforwardreal(plan, frame.data(), re.data(), im.data());
        double peak = 0.0;
        for (long k = 0; k <= n / 2; ++k) peak = std::max(peak, re[k] * re[k] + im[k] * im[k]);
        const double floor = std::max(peak * floorRatio, 1e-30);
        for (long k = 0; k <= n / 2; ++k) logAmp[k] = 0.5 * std::log(std::max(floor, re[k] * re[k] + im[k] * im[k]));
        for (long m = 0; m <= warpedPoints; ++m) {
            const long k = std::min(n / 2 - 1, static_cast<long>(atBin[m]));
            const double d = atBin[m] - k;
            warped[m] = (1.0 - d) * logAmp[k] + d * logAmp[k + 1];
        }
        std::vector<double> c(MelCepstra::kOrder + 1);
        for (int d = 0; d <= MelCepstra::kOrder; ++d) {
            double sum = 0.0;
            for (long m = 0; m <= warpedPoints; ++m) {
                const double weight = m == 0 || m == warpedPoints ? 0.5 : 1.0;
                sum += weight * warped[m] * cosTable[d][m];
            }
            c[d] = sum / warpedPoints;
        }
        out.c.push_back(c);
        out.energyDb.push_back(10.0 * std::log10(energy + 1e-30));
    }
    fftfree(plan);
    return out;
}

// Mel-cepstral distortion in dB, (10 / ln 10) sqrt(2 sum_{d=1}^{24} (c_d - c'_d)^2), mean
// over the frames of `reference` within 40 dB of its loudest frame (the sound, not the
// silence around it).
// With `only` (one flag per frame of `reference`), frames whose flag is false are left out too.
inline double melCepstralDistortion(const MelCepstra& reference, const MelCepstra& test,
                                    const std::vector<bool>* only = nullptr) {
    const size_t frames = std::min(reference.c.size(), test.c.size());
    double loudest = -1e300;
    for (size_t i = 0; i < frames; ++i) loudest = std::max(loudest, reference.energyDb[i]);
    double sum = 0.0;
    long count = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (reference.energyDb[i] < loudest - 40.0) continue;
        if (only != nullptr && (i >= only->size() || !(*only)[i])) continue;
        double s = 0.0;
        for (int d = 1; d <= MelCepstra::kOrder; ++d) {
            const double e = reference.c[i][d] - test.c[i][d];
            s += e * e;
        }
        sum += 10.0 / std::log(10.0) * std::sqrt(2.0 * s);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

// Mel-cepstral distortion by the definition used to compare vocoders across projects:
// the mel-cepstrum (order 24, warping factor 0.455) of the log power, floored at 1e-8 of
// the frame's largest bin (twice the cepstrum of the log amplitude, so twice the figure
// of melCepstralDistortion at the same factor), 1024-sample Hann frames every 5 ms,
// frames within 40 dB of the reference's loudest, mean over frames, at the best lag of
// `test` within +-5 ms (searched in steps of 0.5 ms). `only` as for melCepstralDistortion.
inline double laggedMelCepstralDistortion(const std::vector<double>& reference, const std::vector<double>& test,
                                          double fs, const std::vector<bool>* only = nullptr) {
    constexpr double kAlpha = 0.455, kFloor = 1e-8, kMaxLagS = 0.005, kLagStepS = 0.0005;
    const MelCepstra r = melCepstra(reference, fs, kAlpha, kFloor);
    const long step = std::lround(kLagStepS * fs), steps = std::lround(kMaxLagS / kLagStepS);
    double best = std::numeric_limits<double>::infinity();
    for (long k = -steps; k <= steps; ++k)
        best = std::min(best, melCepstralDistortion(r, melCepstra(test, fs, kAlpha, kFloor, k * step), only));
    return 2.0 * best;
}

// Harmonics-to-noise ratio by band: at a frame with the F0 f (Hz), the signal under a Hann
// window of 8 periods is fitted with harmonics of f up to 11 kHz (weighted least squares;
// over a whole number of periods the harmonics are orthogonal under the window to well
// below the noise, so each is its own projection), f first corrected within +-30 cents to
// the value that fits the most harmonic power below 3 kHz (steps of 5 cents, then a
// parabola). Per band, the power of the windowed fit against that of the windowed
// residual, in dB.
struct HarmonicNoise {
    static constexpr int kBands = 4;
    static constexpr double kEdgesHz[kBands + 1] = {0.0, 1000.0, 2000.0, 4000.0, 8000.0};
    double db[kBands] = {0, 0, 0, 0};
    bool ok = false;
};

class HarmonicNoiseMeter {
public:
    HarmonicNoiseMeter(const std::vector<double>& x, double fs) : x_(x), fs_(fs) {}

    // The ratios at sample `centre` with the F0 `f0`; ok false when the window leaves the signal.
    HarmonicNoise at(long centre, double f0) {
        HarmonicNoise out;
        constexpr double kPeriods = 8.0, kTopHz = 11000.0, kSearchTopHz = 3000.0;
        constexpr double kReachCents = 30.0, kStepCents = 5.0;
        // The window's length follows the corrected F0 closely enough to use f0's.
        const long n = std::lround(kPeriods * fs_ / f0);
        const long start = centre - n / 2;
        if (start < 0 || start + n > static_cast<long>(x_.size())) return out;
        w_.resize(n);
        double wsum = 0.0;
        for (long j = 0; j < n; ++j) wsum += (w_[j] = 0.5 - 0.5 * std::cos(2.0 * kPi * (j + 0.5) / n));
        auto harmonicPower = [&](double f, double topHz) {
            double total = 0.0;
            for (long h = 1; h * f < topHz; ++h) total += std::norm(project(start, n, h * f, wsum));
            return total;
        };
        const int steps = static_cast<int>(kReachCents / kStepCents);
        double bestPower = -1.0;
        int bestStep = 0;
        std::vector<double> power(2 * steps + 1);
        for (int k = -steps; k <= steps; ++k) {
            power[k + steps] = harmonicPower(f0 * std::exp2(k * kStepCents / 1200.0), kSearchTopHz);
            if (power[k + steps] > bestPower) {
                bestPower = power[k + steps];
                bestStep = k;
            }
        }
        double shift = 0.0;
        if (bestStep > -steps && bestStep < steps) {
            const double a = power[bestStep + steps - 1], b = power[bestStep + steps], c = power[bestStep + steps + 1];
            const double den = a - 2.0 * b + c;
            if (den < 0.0) shift = std::max(-0.5, std::min(0.5, 0.5 * (a - c) / den));
        }
        const double f = f0 * std::exp2((bestStep + shift) * kStepCents / 1200.0);
        // The fit, windowed, and the windowed residual.
        fit_.assign(n, 0.0);
        for (long h = 1; h * f < kTopHz && h * f < 0.5 * fs_; ++h) {
            const std::complex<double> c = project(start, n, h * f, wsum);
            const std::complex<double> step = std::polar(1.0, 2.0 * kPi * h * f / fs_);
            std::complex<double> z(1.0, 0.0);
            for (long j = 0; j < n; ++j, z *= step) fit_[j] += 2.0 * (c * z).real();
        }
        const long m = analysis::nextPowerOfTwo(2 * n);
        if (plan_ == nullptr || fftlength(plan_) != m) {
            if (plan_ != nullptr) fftfree(plan_);
            plan_ = xfftplan(m);
        }
        std::vector<double> a(m, 0.0), b(m, 0.0), re(m / 2 + 1), im(m / 2 + 1);
        for (long j = 0; j < n; ++j) {
            a[j] = w_[j] * fit_[j];
            b[j] = w_[j] * (x_[start + j] - fit_[j]);
        }
        double ph[HarmonicNoise::kBands] = {0, 0, 0, 0}, pr[HarmonicNoise::kBands] = {0, 0, 0, 0};
        auto bandPowers = [&](const std::vector<double>& v, double* into) {
            fftforwardreal(plan_, v.data(), re.data(), im.data());
            for (long k = 0; k <= m / 2; ++k) {
                const double hz = k * fs_ / m;
                for (int band = 0; band < HarmonicNoise::kBands; ++band)
                    if (hz >= HarmonicNoise::kEdgesHz[band] && hz < HarmonicNoise::kEdgesHz[band + 1])
                        into[band] += re[k] * re[k] + im[k] * im[k];
            }
        };
        bandPowers(a, ph);
        bandPowers(b, pr);
        for (int band = 0; band < HarmonicNoise::kBands; ++band)
            out.db[band] = 10.0 * std::log10(std::max(1e-30, ph[band]) / std::max(1e-30, pr[band]));
        out.ok = true;
        return out;
    }

    ~HarmonicNoiseMeter() {
        if (plan_ != nullptr) fftfree(plan_);
    }
    HarmonicNoiseMeter(const HarmonicNoiseMeter&) = delete;
    HarmonicNoiseMeter& operator=(const HarmonicNoiseMeter&) = delete;

private:
    // The complex amplitude c of the harmonic at `hz`, x ~ 2 Re(c e^{i w j}) under the window.
    std::complex<double> project(long start, long n, double hz, double wsum) const {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi * hz / fs_);
        std::complex<double> z(1.0, 0.0), sum(0.0, 0.0);
        for (long j = 0; j < n; ++j, z *= step) sum += (w_[j] * x_[start + j]) * z;
        return sum / wsum;
    }

    const std::vector<double>& x_;
    double fs_;
    std::vector<double> w_, fit_;
    FftPlan* plan_ = nullptr;
};

// Where the voice's first periodic cycle starts (seconds), searched back from `from`
// (seconds, inside the voicing) with the period `period` (seconds, near the onset): the
// earliest t, going back in 0.25 ms steps without a gap, at which the cycle from t
// correlates by at least 0.8 with the next one (at its best lag within 5 % of the period)
// and holds at least 1/1000 of the power of the cycle at `from`.
inline double firstPeriodicCycle(const std::vector<double>& x, double fs, double from, double period) {
    constexpr double kMinCorrelation = 0.8, kMinPowerRatio = 1e-3, kStepS = 0.00025, kLagReach = 0.05;
    const long length = static_cast<long>(x.size());
    const long p = std::lround(period * fs), reach = std::max(1L, std::lround(kLagReach * p));
    auto cyclePower = [&](long s) {
        double e = 0.0;
        for (long j = 0; j < p; ++j) e += s + j >= 0 && s + j < length ? x[s + j] * x[s + j] : 0.0;
        return e;
    };
    auto periodic = [&](long s, double refPower) {
        if (s < 0 || s + 2 * p + reach >= length) return false;
        const double e = cyclePower(s);
        if (e < kMinPowerRatio * refPower || e <= 0.0) return false;
        double best = -1.0;
        for (long lag = p - reach; lag <= p + reach; ++lag) {
            double xy = 0.0, yy = 0.0;
            for (long j = 0; j < p; ++j) {
                xy += x[s + j] * x[s + lag + j];
                yy += x[s + lag + j] * x[s + lag + j];
            }
            if (yy > 0.0) best = std::max(best, xy / std::sqrt(e * yy));
        }
        return best >= kMinCorrelation;
    };
    const long fromSample = std::lround(from * fs);
    const double refPower = cyclePower(fromSample);
    long t = fromSample;
    const long step = std::max(1L, std::lround(kStepS * fs));
    while (periodic(t - step, refPower)) t -= step;
    return t / fs;
}

// Reference F0 at frames of 1 ms (frame i at i ms; 0 = unvoiced), estimated only every
// `everyMs`-th frame (others are 0 and must be skipped). For each estimated frame the
// normalised cross-correlation of two 40 ms stretches of the full-rate signal is computed
// at every lag in the speaker's range [loHz, hiHz], with no decimation or shortcut; the
// shortest lag whose local maximum reaches 0.9 of the best is the period (the range keeps
// subharmonics out), refined by a parabola. Voiced where that correlation is at least 0.85
// and the frame is within 25 dB of the loudest. Slow: for measurement only.
inline std::vector<double> referenceF0(const std::vector<double>& x, double fs, double loHz, double hiHz,
                                       int everyMs = 5) {
    const long length = static_cast<long>(x.size());
    const long frames = static_cast<long>(std::floor((length - 1) * 1000.0 / fs)) + 1;
    const long window = std::lround(0.040 * fs);
    const long tauMin = static_cast<long>(std::floor(fs / hiHz)), tauMax = static_cast<long>(std::ceil(fs / loHz));
    std::vector<double> f0(frames, 0.0), energy(frames, 0.0);
    auto at = [&](long k) { return k >= 0 && k < length ? x[k] : 0.0; };
    std::vector<double> r(tauMax + 2);
    double loudest = 0.0;
    for (long i = 0; i < frames; i += everyMs) {
        const long start = std::lround(i * fs / 1000.0) - window / 2;
        for (long j = 0; j < window; ++j) energy[i] += at(start + j) * at(start + j);
        loudest = std::max(loudest, energy[i]);
    }
    for (long i = 0; i < frames; i += everyMs) {
        if (energy[i] <= 0.0 || energy[i] < loudest * std::pow(10.0, -2.5)) continue;
        const long start = std::lround(i * fs / 1000.0) - window / 2;
        for (long tau = tauMin - 1; tau <= tauMax + 1; ++tau) {
            double xy = 0.0, yy = 0.0;
            for (long j = 0; j < window; ++j) {
                const double a = at(start + j - tau / 2), b = at(start + j - tau / 2 + tau);
                xy += a * b;
                yy += b * b;
            }
            double xx = 0.0;
            for (long j = 0; j < window; ++j) xx += at(start + j - tau / 2) * at(start + j - tau / 2);
            r[tau - (tauMin - 1)] = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
        }
        auto rr = [&](long tau) { return r[tau - (tauMin - 1)]; };
        double best = 0.0;
        for (long tau = tauMin; tau <= tauMax; ++tau)
            if (rr(tau) >= rr(tau - 1) && rr(tau) >= rr(tau + 1)) best = std::max(best, rr(tau));
        if (best < 0.9) continue;
        for (long tau = tauMin; tau <= tauMax; ++tau) {
            if (!(rr(tau) >= rr(tau - 1) && rr(tau) >= rr(tau + 1)) || rr(tau) < 0.9 * best) continue;
            if (tau == tauMin || tau == tauMax) break;  // a peak at the range's edge is no period
            const double den = rr(tau - 1) - 2.0 * rr(tau) + rr(tau + 1);
            const double shift = den < 0.0 ? std::max(-0.5, std::min(0.5, 0.5 * (rr(tau - 1) - rr(tau + 1)) / den)) : 0.0;
            f0[i] = fs / (tau + shift);
            break;
        }
    }
    return f0;
}

// RMS of the second difference of F0 in cents over the steady part of each voiced run
// (frames at least `edgeFrames` from the run's ends), with the number of frames used.
struct Roughness {
    double cents = 0.0;
    long frames = 0;
};

inline Roughness f0Roughness(const std::vector<double>& f0, long edgeFrames = 20) {
    Roughness out;
    double sum = 0.0;
    analysis::forEachVoicedRun(f0, [&](long i, long end) {
        for (long k = i + edgeFrames; k <= end - edgeFrames; ++k) {
            const double d2 = 1200.0 * (std::log2(f0[k + 1]) - 2.0 * std::log2(f0[k]) + std::log2(f0[k - 1]));
            sum += d2 * d2;
            ++out.frames;
        }
    });
    out.cents = out.frames > 0 ? std::sqrt(sum / out.frames) : 0.0;
    return out;
}

// The recording's own share of noise below `topHz` (above `lowHz` too when that is not 0;
// dB, 0 = all noise) at frame i (ms), from the differences between neighbouring periods,
// using only the reference F0 there: the signal is low- or band-passed (windowed sincs),
// and the period at frame i is compared with
// the mean of the periods before and after it, each of those moved (to a quarter sample)
// and scaled to match it best, so that jitter and shimmer do not count. For noise of
// power s in the period, the difference holds 1.5 s. Nothing of the analyser is used.
class PeriodNoise {
public:
    PeriodNoise(const std::vector<double>& x, double fs, double topHz = 1000.0, double lowHz = 0.0) : fs_(fs) {
        // Four cycles of the lowest cut-off on either side.
        const long half = std::lround(4.0 * fs / (lowHz > 0.0 ? lowHz : topHz));
        // Low-pass at `cutHz` with unit gain at 0 Hz.
        auto lowPass = [&](double cutHz) {
            std::vector<double> h(2 * half + 1);
            double sum = 0.0;
            for (long k = -half; k <= half; ++k) {
                const double t = 2.0 * cutHz / fs * k;
                const double sinc = k == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
                h[k + half] = sinc * (0.5 + 0.5 * std::cos(kPi * k / (half + 1)));
                sum += h[k + half];
            }
            for (double& v : h) v /= sum;
            return h;
        };
        std::vector<double> h = lowPass(topHz);
        if (lowHz > 0.0) {
            const std::vector<double> below = lowPass(lowHz);
            for (size_t k = 0; k < h.size(); ++k) h[k] -= below[k];
        }
        const long n = static_cast<long>(x.size());
        y_.assign(n, 0.0);
        for (long i = 0; i < n; ++i) {
            double v = 0.0;
            for (long k = -half; k <= half; ++k)
                if (i - k >= 0 && i - k < n) v += h[k + half] * x[i - k];
            y_[i] = v;
        }
    }

    // dB at frame i with the period fs / f0 samples; +inf when the frame is too near an end.
    // With `jitter` false the neighbouring periods are not moved, so that a change of the
    // periods' timing counts as noise (as it does for an analysis at a smooth F0).
    double shareDb(long i, double f0, bool jitter = true) const {
        const double period = fs_ / f0;
        const long length = static_cast<long>(std::ceil(period));
        const double centre = i * fs_ / 1000.0 - 0.5 * period;
        if (centre - 1.1 * period < 0.0 || centre + 2.1 * period >= static_cast<double>(y_.size()))
            return std::numeric_limits<double>::infinity();
        std::vector<double> p(length), best[2];
        double pp = 0.0;
        for (long j = 0; j < length; ++j) pp += (p[j] = at(centre + j)) * p[j];
        if (pp <= 0.0) return std::numeric_limits<double>::infinity();
        for (int side = 0; side < 2; ++side) {
            const double base = centre + (side == 0 ? -period : period);
            double bestErr = std::numeric_limits<double>::infinity();
            std::vector<double> q(length);
            const double reach = jitter ? 0.03 * period : 0.0;
            for (double shift = -reach; shift <= reach; shift += 0.25) {
                double pq = 0.0, qq = 0.0;
                for (long j = 0; j < length; ++j) {
                    q[j] = at(base + shift + j);
                    pq += p[j] * q[j];
                    qq += q[j] * q[j];
                }
                if (qq <= 0.0) continue;
                const double err = pp - pq * pq / qq;  // after the best scaling
                if (err < bestErr) {
                    bestErr = err;
                    best[side] = q;
                    for (double& v : best[side]) v *= pq / qq;
                }
            }
            if (best[side].empty()) return std::numeric_limits<double>::infinity();
        }
        double rr = 0.0;
        for (long j = 0; j < length; ++j) {
            const double r = p[j] - 0.5 * (best[0][j] + best[1][j]);
            rr += r * r;
        }
        return 10.0 * std::log10(std::max(1e-12, rr / 1.5 / pp));
    }

private:
    double at(double t) const {
        const long k = static_cast<long>(std::floor(t));
        const double d = t - k;
        return (1.0 - d) * y_[k] + d * y_[k + 1];
    }

    double fs_;
    std::vector<double> y_;
};

}  // namespace voice_measures
