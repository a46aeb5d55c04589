#include "analyze/envelope.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "analyze/dsp_util.h"

namespace analysis {
namespace {

constexpr double kUnvoicedBiasDb = 0.7;
// Harmonics below this frequency (Hz) set the level of a voiced envelope; above it the
// harmonics of a real voice are mostly noise, whose peaks read high.
constexpr double kMatchTopHz = 3000.0;
// Over this many Hz above the last such harmonic the correction fades to none.
constexpr double kMatchFadeHz = 1000.0;
// Largest correction at one harmonic (dB): a harmonic lost in a deep valley or in noise
// does not pull the envelope further.
constexpr double kMatchLimitDb = 12.0;
// Frame shifts (ms) up to this one compute every second frame and interpolate the rest.
constexpr double kInterpolatedShiftMs = 2.0;

class EnvelopeFrame {
public:
    EnvelopeFrame(const double* x, long length, double fs, const EnvelopeOptions& o, double f0Floor)
        : x_(x), length_(length), fs_(fs), o_(o) {
        const long maxWindow = static_cast<long>(3.0 * fs / f0Floor) + 3;
        maxN_ = std::max(o.fftl, nextPowerOfTwo(maxWindow));
        frame_.resize(maxN_);
        re_.resize(maxN_ / 2 + 1);
        im_.resize(maxN_ / 2 + 1);
        power_.resize(maxN_ / 2 + 1);
        ext_.resize(maxN_ / 2 + 1 + 2 * kMargin(maxN_));
        cum_.resize(ext_.size() + 1);
    }

    // Writes fftl / 2 + 1 envelope values for the frame centred at sample `centre`.
    void compute(double centre, double f0, bool voiced, double* out) {
        long win = static_cast<long>(std::lround(3.0 * fs_ / f0)) | 1;
        const long n = std::max(o_.fftl, nextPowerOfTwo(win));
        win = std::min(win, n - 1);
        const long half = n / 2;
        const long start = std::lround(centre) - win / 2;
        std::fill(frame_.begin(), frame_.begin() + n, 0.0);
        double energy = 0.0;
        // Hann window by a rotating phasor (cos of (j + 1) step).
        const double step = 2.0 * kPi / (win + 1);
        const double cs = std::cos(step), sn = std::sin(step);
        double c = cs, s = sn;
        for (long j = 0; j < win; ++j) {
            const double w = 0.5 - 0.5 * c;
            energy += w * w;
            const long at = start + j;
            if (at >= 0 && at < length_) frame_[j] = w * x_[at];
            const double nc = c * cs - s * sn;
            s = s * cs + c * sn;
            c = nc;
        }
        windowEnergy_ = energy;
        FftPlan* plan = plans_.get(n);
        fftforwardreal(plan, frame_.data(), re_.data(), im_.data());
        for (long k = 0; k <= half; ++k) power_[k] = (re_[k] * re_[k] + im_[k] * im_[k]) / energy;
        if (voiced) harmonicLevels(f0, n, sumWindow(win));

        // Rectangular smoothing of the power, read as a piecewise-linear function of the
        // bin, mirrored at 0 Hz and at the Nyquist frequency.
        const double width = std::min(static_cast<double>(half), std::max(1e-3, o_.linearSmoothing * f0 * n / fs_));
        const long margin = static_cast<long>(std::ceil(width)) + 2;  // <= kMargin(maxN_)
        const long extLength = half + 1 + 2 * margin;
        for (long m = 0; m < extLength; ++m) {
            long k = m - margin;
            if (k < 0) k = -k;
            if (k > half) k = 2 * half - k;
            k = std::max(0L, std::min(half, k));
            ext_[m] = power_[k];
        }
        cum_[0] = 0.0;
        for (long m = 0; m + 1 < extLength; ++m) cum_[m + 1] = cum_[m] + 0.5 * (ext_[m] + ext_[m + 1]);
        // The window's edges sit at the same fraction of a bin for every k, so the
        // integral at each edge advances one segment per bin.
        const double lo = margin - 0.5 * width, hi = margin + 0.5 * width;
        const long mLo = static_cast<long>(std::floor(lo)), mHi = static_cast<long>(std::floor(hi));
        const double dLo = lo - mLo, dHi = hi - mHi;
        double peak = 0.0;
        for (long k = 0; k <= half; ++k) {
            const long a = mLo + k, b = mHi + k;
            const double atLo = cum_[a] + ext_[a] * dLo + 0.5 * (ext_[a + 1] - ext_[a]) * dLo * dLo;
            const double atHi = cum_[b] + ext_[b] * dHi + 0.5 * (ext_[b + 1] - ext_[b]) * dHi * dHi;
            const double p = (atHi - atLo) / width;
            power_[k] = p;
            peak = std::max(peak, p);
        }
        const double floor = std::max(peak * 1e-14, 1e-300);
        for (long k = 0; k <= half; ++k) {
            re_[k] = std::log(std::max(power_[k], floor));
            im_[k] = 0.0;
        }

        // Cepstrum of the log power; smooth over one harmonic spacing (sinc lifter) and
        // sharpen the formant peaks back a little (cosine term).
        fftinversereal(plan, re_.data(), im_.data(), frame_.data());
        // With t = q f0 / fs: sinc(t) ((1 - 2 q1) + 2 q1 cos(2 pi t)), sin(pi t) by a
        // rotating phasor and cos(2 pi t) = 1 - 2 sin^2(pi t).
        const double q1 = o_.compensation;
        const double dq = kPi * f0 / fs_;
        const double lc = std::cos(dq), ls = std::sin(dq);
        double pc = 1.0, ps = 0.0;
        for (long q = 0; q <= half; ++q) {
            double lifter = 1.0;
            if (q > 0) {
                const double sinc = ps / (dq * q);
                lifter = sinc * ((1.0 - 2.0 * q1) + 2.0 * q1 * (1.0 - 2.0 * ps * ps));
            }
            frame_[q] *= lifter;
            if (q > 0 && q < half) frame_[n - q] *= lifter;
            const double nc = pc * lc - ps * ls;
            ps = ps * lc + pc * ls;
            pc = nc;
        }
        fftforwardreal(plan, frame_.data(), re_.data(), im_.data());
        const long stride = n / o_.fftl;
        // Smoothing the log of a noise spectrum lands below the log of its mean (the
        // log of a chi-square variable is biased low); for unvoiced frames, whose window
        // and widths are fixed, that is a constant, measured on shaped white noise.
        const double gain = voiced ? 1.0 : std::pow(10.0, kUnvoicedBiasDb / 20.0);
        for (long j = 0; j <= o_.fftl / 2; ++j) out[j] = gain * std::exp(0.5 * re_[j * stride]);
        if (voiced) matchHarmonics(f0, out);
        // Nothing below the fundamental is observed; the level at F0 is the best guess
        // there, and a lower pitch rendered from this frame reads it.
        if (voiced) {
            const double u = f0 * o_.fftl / fs_;
            const long k = static_cast<long>(u);
            if (k + 1 <= o_.fftl / 2) {
                const double atF0 = out[k] + (u - k) * (out[k + 1] - out[k]);
                for (long j = 0; j <= k; ++j) out[j] = atF0;
            }
        }
    }

private:
    static long kMargin(long n) { return n / 2 + 4; }

    // Sum of the Hann window of `win` samples as compute() makes it.
    static double sumWindow(long win) { return 0.5 * static_cast<double>(win + 1); }

    // The level of every harmonic below kMatchTopHz as the envelope would hold it, from the
    // peak of the windowed spectrum (power_, before smoothing) at the harmonic: a sinusoid
    // of amplitude a peaks at (a W / 2)^2 (W the window's sum), and its power smoothed over
    // one harmonic spacing is a^2 T / 4 (T the period in samples), so the level is
    // T |X|^2 / W^2. Over three periods the Hann window's transform is zero at the other
    // harmonics, so a strong neighbour (a formant's peak beside a valley) does not leak
    // into it, as it does into the smoothing. The peak is the largest bin within one bin
    // of the harmonic, refined by a parabola through the log power.
    void harmonicLevels(double f0, long n, double windowSum) {
        levels_.clear();
        const long half = n / 2;
        const double period = fs_ / f0;
        for (long h = 1; h * f0 < kMatchTopHz && h * f0 * n / fs_ + 2 < half; ++h) {
            const long k0 = std::lround(h * f0 * n / fs_);
            long k = k0;
            for (long q = k0 - 1; q <= k0 + 1; ++q)
                if (q >= 1 && power_[q] > power_[k]) k = q;
            if (k < 1 || k + 1 > half || power_[k] <= 0.0) {
                levels_.push_back(-1.0);
                continue;
            }
            const double a = std::log(std::max(power_[k - 1], 1e-300)), b = std::log(power_[k]),
                         c = std::log(std::max(power_[k + 1], 1e-300));
            const double den = a - 2.0 * b + c;
            const double d = den < 0.0 ? std::max(-0.5, std::min(0.5, 0.5 * (a - c) / den)) : 0.0;
            const double peak = std::exp(b - 0.25 * (a - c) * d);  // |X|^2 / sum(w^2)
            levels_.push_back(peak * windowEnergy_ * period / (windowSum * windowSum));
        }
    }

    // Moves the envelope `out` (fftl / 2 + 1 amplitudes) onto the harmonics' levels below
    // kMatchTopHz: the ratio (dB, within kMatchLimitDb) at each harmonic, interpolated
    // linearly between them, faded out to 0 dB over kMatchFadeHz above the last one.
    void matchHarmonics(double f0, double* out) {
        const long harmonics = static_cast<long>(levels_.size());
        if (harmonics < 2) return;
        ratioDb_.assign(harmonics, 0.0);
        for (long h = 1; h <= harmonics; ++h) {
            const double u = h * f0 * o_.fftl / fs_;
            const long k = static_cast<long>(u);
            if (k + 1 > o_.fftl / 2 || levels_[h - 1] <= 0.0) continue;
            const double s = out[k] + (u - k) * (out[k + 1] - out[k]);
            if (s <= 0.0) continue;
            ratioDb_[h - 1] = std::max(-kMatchLimitDb, std::min(kMatchLimitDb, 10.0 * std::log10(levels_[h - 1] / (s * s))));
        }
        const double binHz = fs_ / o_.fftl;
        const double lastHz = harmonics * f0;
        for (long j = 0; j <= o_.fftl / 2; ++j) {
            const double hz = j * binHz;
            double dB;
            if (hz <= f0) {
                dB = ratioDb_[0];
            } else if (hz >= lastHz) {
                const double fade = std::max(0.0, 1.0 - (hz - lastHz) / kMatchFadeHz);
                dB = ratioDb_[harmonics - 1] * fade;
            } else {
                const double u = hz / f0;
                const long h = static_cast<long>(u);
                dB = ratioDb_[h - 1] + (u - h) * (ratioDb_[h] - ratioDb_[h - 1]);
            }
            out[j] *= std::pow(10.0, dB / 20.0);
        }
    }

    const double* x_;
    long length_;
    double fs_;
    EnvelopeOptions o_;
    long maxN_ = 0;
    FftPlans plans_;
    std::vector<double> frame_, re_, im_, power_, ext_, cum_, levels_, ratioDb_;
    double windowEnergy_ = 0.0;
};

}  // namespace

FrameMatrix estimateEnvelope(const double* x, long length, double fs, const std::vector<double>& f0,
                             const EnvelopeOptions& options, ThreadPool* pool) {
    const long frames = static_cast<long>(f0.size());
    FrameMatrix spectrum(frames, options.fftl / 2 + 1);
    double f0Floor = options.unvoicedF0Hz;
    for (double f : f0)
        if (f > 0.0) f0Floor = std::min(f0Floor, f);
    std::vector<std::unique_ptr<EnvelopeFrame>> perThread;
    for (int t = 0; t < frameThreads(pool); ++t)
        perThread.push_back(std::make_unique<EnvelopeFrame>(x, length, fs, options, f0Floor));
    auto compute = [&](long i, int thread) {
        const double f = f0[i] > 0.0 ? f0[i] : options.unvoicedF0Hz;
        perThread[thread]->compute(i * options.frameShiftMs * fs / 1000.0, f, f0[i] > 0.0, spectrum.row(i));
    };
    // The window spans three periods (at least 10 ms), so the envelope moves little from
    // one 1 ms frame to the next: every second frame is computed, and a frame between two
    // of the same voicing is their mean, which halves the cost. Frames at a voicing change
    // and the last frame are computed.
    const long step = options.frameShiftMs <= kInterpolatedShiftMs ? 2 : 1;
    forEachFrame(pool, (frames + step - 1) / step, [&](long k, int thread) { compute(k * step, thread); });
    if (step != 2) return spectrum;
    forEachFrame(pool, frames / 2, [&](long k, int thread) {
        const long i = 2 * k + 1;
        const bool v = f0[i] > 0.0;
        if (i + 1 >= frames || (f0[i - 1] > 0.0) != v || (f0[i + 1] > 0.0) != v) {
            compute(i, thread);
            return;
        }
        const double* a = spectrum.row(i - 1);
        const double* b = spectrum.row(i + 1);
        double* r = spectrum.row(i);
        for (long j = 0; j < spectrum.bins; ++j) r[j] = 0.5 * (a[j] + b[j]);
    });
    return spectrum;
}

}  // namespace analysis
