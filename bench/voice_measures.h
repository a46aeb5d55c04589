#pragma once
// Measures of an analysis on a real recording, for bench_analyze: mel-cepstral distortion
// between two waveforms, a slow reference F0 and the F0 roughness. None of them uses the
// analyser's own estimators, so they judge it from outside.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "analyze/dsp_util.h"
#include "signal/fft.h"

namespace voice_measures {

constexpr double kPi = 3.14159265358979323846;

// How mel-cepstra are taken. The defaults are bench_analyze's: 24 coefficients per 5 ms
// frame from a 1024-sample Hann window (23 ms at 44.1 kHz) and a 2048-point transform,
// the power floored at 1e-10 of the frame's largest, on a frequency axis warped by the
// first-order all-pass of factor 0.55 (close to the mel scale at 44.1 kHz).
struct MelCepstrumSettings {
    double alpha = 0.55;          // all-pass warping factor
    long fftLength = 2048;        // points of the transform (at least the window)
    double powerFloor = 1e-10;    // of the frame's largest power
    double hopS = 0.005;          // frame period, seconds
};

// Mel-cepstra: the log amplitude is read at 513 equally spaced warped frequencies from 0
// to the Nyquist frequency, and its cosine series gives c_0 .. c_24 with
// ln|X(w)| = c_0 + 2 sum_d c_d cos(d w~). Frame k is centred on sample k * hop.
struct MelCepstra {
    static constexpr int kOrder = 24;
    std::vector<std::vector<double>> c;  // per frame, kOrder + 1 values
    std::vector<double> energyDb;        // per frame, window energy in dB
};

inline MelCepstra melCepstra(const std::vector<double>& x, double fs, const MelCepstrumSettings& settings = {}) {
    const long window = 1024, n = std::max(window, settings.fftLength), warpedPoints = 512;
    MelCepstra out;
    const long hop = std::lround(settings.hopS * fs);
    const long length = static_cast<long>(x.size());
    FftPlan* plan = xfftplan(n);
    std::vector<double> frame(n), re(n / 2 + 1), im(n / 2 + 1), logAmp(n / 2 + 1), warped(warpedPoints + 1);
    // Linear frequency (in bins) of each warped frequency: the inverse warp is the warp of
    // factor -alpha.
    std::vector<double> atBin(warpedPoints + 1);
    for (long m = 0; m <= warpedPoints; ++m) {
        const double w = kPi * m / warpedPoints;
        const double a = -settings.alpha;
        const double lin = w + 2.0 * std::atan(a * std::sin(w) / (1.0 - a * std::cos(w)));
        atBin[m] = std::min(static_cast<double>(n / 2), std::max(0.0, lin / kPi * (n / 2)));
    }
    for (long centre = 0; centre < length; centre += hop) {
        double energy = 0.0;
        std::fill(frame.begin(), frame.end(), 0.0);
        for (long j = 0; j < window; ++j) {
            const long at = centre - window / 2 + j;
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * (j + 0.5) / window);
            const double v = at >= 0 && at < length ? x[at] * w : 0.0;
            frame[j] = v;
            energy += v * v;
        }
        fftforwardreal(plan, frame.data(), re.data(), im.data());
        double peak = 0.0;
        for (long k = 0; k <= n / 2; ++k) peak = std::max(peak, re[k] * re[k] + im[k] * im[k]);
        const double floor = std::max(peak * settings.powerFloor, 1e-30);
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
                sum += weight * warped[m] * std::cos(d * kPi * m / warpedPoints);
            }
            c[d] = sum / warpedPoints;
        }
        out.c.push_back(c);
        out.energyDb.push_back(10.0 * std::log10(energy + 1e-30));
    }
    fftfree(plan);
    return out;
}

// Mel-cepstral distortion in dB of one pair of frames: (10 / ln 10) sqrt(2 sum_{d=1}^{24}
// (c_d - c'_d)^2).
inline double frameDistortion(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (int d = 1; d <= MelCepstra::kOrder; ++d) {
        const double e = a[d] - b[d];
        s += e * e;
    }
    return 10.0 / std::log(10.0) * std::sqrt(2.0 * s);
}

// Mel-cepstral distortion in dB, the mean of frameDistortion over the frames of
// `reference` within 40 dB of its loudest frame (the sound, not the silence around it).
inline double melCepstralDistortion(const MelCepstra& reference, const MelCepstra& test) {
    const size_t frames = std::min(reference.c.size(), test.c.size());
    double loudest = -1e300;
    for (size_t i = 0; i < frames; ++i) loudest = std::max(loudest, reference.energyDb[i]);
    double sum = 0.0;
    long count = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (reference.energyDb[i] < loudest - 40.0) continue;
        sum += frameDistortion(reference.c[i], test.c[i]);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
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
