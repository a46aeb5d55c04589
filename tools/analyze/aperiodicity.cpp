#include "analyze/aperiodicity.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

#include "analyze/dsp_util.h"

namespace analysis {
namespace {

constexpr long kMaxMedianFrames = 15;  // longest median across analysed frames
constexpr int kMaxPeriods = 16;        // longest window, in periods

// Four-point cubic (Catmull-Rom) interpolation of x at the fractional index t; 0 outside.
double sampleAt(const double* x, long length, double t) {
    const long i = static_cast<long>(std::floor(t));
    const double f = t - i;
    auto at = [&](long k) { return k >= 0 && k < length ? x[k] : 0.0; };
    const double xm = at(i - 1), x0 = at(i), x1 = at(i + 1), x2 = at(i + 2);
    return x0 + 0.5 * f * (x1 - xm + f * (2.0 * xm - 5.0 * x0 + 4.0 * x1 - x2 + f * (3.0 * (x0 - x1) + x2 - xm)));
}

// The F0 contour as a phase (in cycles) over time, and its inverse.
class PhaseTrack {
public:
    PhaseTrack(const std::vector<double>& f0, double shiftMs) : f0_(f0), s_(shiftMs / 1000.0) {
        cycles_.resize(f0.size());
        for (size_t i = 1; i < f0.size(); ++i) cycles_[i] = cycles_[i - 1] + 0.5 * (f0[i - 1] + f0[i]) * s_;
    }
    double cyclesAt(long frame) const { return cycles_[frame]; }

    // The time, in frames, at which the phase reaches `y` cycles. `hint` is the frame
    // interval to start the search from; it is updated for the next, larger `y`.
    double frameAt(double y, long* hint) const {
        const long last = static_cast<long>(cycles_.size()) - 1;
        if (last <= 0) return 0.0;
        if (y <= cycles_[0]) return (y - cycles_[0]) / (f0_[0] * s_);
        if (y >= cycles_[last]) return last + (y - cycles_[last]) / (f0_[last] * s_);
        long m = std::max(0L, std::min(last - 1, *hint));
        while (m > 0 && cycles_[m] > y) --m;
        while (m + 1 < last && cycles_[m + 1] <= y) ++m;
        *hint = m;
        const double fa = f0_[m], fb = f0_[m + 1];
        const double target = (y - cycles_[m]) / s_;
        double d = target / fa;
        for (int it = 0; it < 2; ++it) {
            const double g = fa * d + 0.5 * (fb - fa) * d * d - target;
            const double slope = fa + (fb - fa) * d;
            if (slope > 0.0) d -= g / slope;
        }
        return m + std::max(0.0, std::min(1.0, d));
    }

private:
    const std::vector<double>& f0_;
    double s_;
    std::vector<double> cycles_;
};

using Complex = std::complex<double>;

// The harmonic model of one window length m (K periods, periodic Hann window). Around the
// bin K h of harmonic h the windowed spectrum of a harmonic whose complex amplitude is a
// polynomial c_0 + c_1 tau + ... in tau (periods from the window's centre) is
// sum_p c_p G_p(d), d the offset from K h, G_p the transform of w tau^p. So a slow drift of
// amplitude and frequency within the window stays inside that span; what a harmonic's K
// bins hold outside it is the residual. For white noise the residual keeps the share
// `kept` of the bins' noise power (computed from the window's own correlation between
// bins), by which the residual is divided to give the noise power.
struct HarmonicModel {
    long m = 0;
    int K = 0;
    std::vector<Complex> projector;  // K x K, I - A A^+ (A the K x (order + 1) basis)
    double kept = 1.0;

    void make(long length, int periods, int order, FftPlans& plans) {
        m = length;
        K = periods;
        const int cols = std::max(0, std::min(order, K - 2)) + 1;
        const double perPeriod = static_cast<double>(m) / K;
        std::vector<double> seq(m), re(m / 2 + 1), im(m / 2 + 1);
        // Bin d of the transform of seq, d in -m/2 .. m/2 (negative by symmetry, seq being real).
        auto transformAt = [&](long d) {
            const Complex g(re[std::labs(d)], im[std::labs(d)]);
            return d >= 0 ? g : std::conj(g);
        };
        auto window = [&](long j) { return 0.5 - 0.5 * std::cos(2.0 * kPi * j / m); };
        // basis[a][p] = G_p(a - K / 2), a = 0 .. K - 1.
        std::vector<Complex> basis(static_cast<size_t>(K) * cols);
        for (int p = 0; p < cols; ++p) {
            for (long j = 0; j < m; ++j) seq[j] = window(j) * std::pow((j - m / 2) / perPeriod, p);
            fftforwardreal(plans.get(m), seq.data(), re.data(), im.data());
            for (int a = 0; a < K; ++a) basis[static_cast<size_t>(a) * cols + p] = transformAt(a - K / 2);
        }
        // Normal equations (A^H A) x = A^H, solved by Gauss-Jordan on the small matrix.
        std::vector<Complex> normal(cols * cols), rhs(static_cast<size_t>(cols) * K);
        for (int p = 0; p < cols; ++p) {
            for (int q = 0; q < cols; ++q)
                for (int a = 0; a < K; ++a) normal[p * cols + q] += std::conj(basis[a * cols + p]) * basis[a * cols + q];
            for (int a = 0; a < K; ++a) rhs[p * K + a] = std::conj(basis[a * cols + p]);
        }
        for (int p = 0; p < cols; ++p) {
            const Complex pivot = normal[p * cols + p];
            for (int q = 0; q < cols; ++q) normal[p * cols + q] /= pivot;
            for (int a = 0; a < K; ++a) rhs[p * K + a] /= pivot;
            for (int r = 0; r < cols; ++r) {
                if (r == p) continue;
                const Complex f = normal[r * cols + p];
                for (int q = 0; q < cols; ++q) normal[r * cols + q] -= f * normal[p * cols + q];
                for (int a = 0; a < K; ++a) rhs[r * K + a] -= f * rhs[p * K + a];
            }
        }
        projector.assign(static_cast<size_t>(K) * K, Complex(0.0, 0.0));
        for (int a = 0; a < K; ++a) {
            projector[a * K + a] = 1.0;
            for (int b = 0; b < K; ++b)
                for (int p = 0; p < cols; ++p) projector[a * K + b] -= basis[a * cols + p] * rhs[p * K + b];
        }
        // Noise correlation between bins a and b: bin a - b of the transform of w^2.
        for (long j = 0; j < m; ++j) seq[j] = window(j) * window(j);
        fftforwardreal(plans.get(m), seq.data(), re.data(), im.data());
        Complex trace(0.0, 0.0);
        for (int a = 0; a < K; ++a)
            for (int b = 0; b < K; ++b) trace += projector[a * K + b] * transformAt(b - a);
        kept = std::max(1e-3, trace.real() / (K * re[0]));
    }
};

class WarpedAnalyser {
public:
    WarpedAnalyser(const double* x, long length, double fs, const AperiodicityOptions& o,
                   const std::vector<double>& filled)
        : x_(x), length_(length), fs_(fs), o_(o), track_(filled, o.frameShiftMs), filled_(filled) {
        o_.periods = std::max(2, std::min(o_.periods, kMaxPeriods));
    }

    // Aperiodicity row (dB, fftl / 2 + 1 bins) of voiced frame i.
    void compute(long i, double* out) {
        const int K = o_.periods;
        const double f0 = filled_[i];
        const long m = nextPowerOfTwo(static_cast<long>(std::ceil(K * fs_ / f0)));
        const double perPeriod = static_cast<double>(m) / K;
        buf_.resize(m);
        re_.resize(m / 2 + 1);
        im_.resize(m / 2 + 1);
        const double yc = track_.cyclesAt(i);
        const double samplesPerFrame = o_.frameShiftMs * fs_ / 1000.0;
        long hint = i;
        // Periodic Hann window by a rotating phasor.
        const double cs = std::cos(2.0 * kPi / m), sn = std::sin(2.0 * kPi / m);
        double c = 1.0, s = 0.0;
        for (long j = 0; j < m; ++j) {
            const double y = yc + (j - m / 2) / perPeriod;
            const double t = track_.frameAt(y, &hint) * samplesPerFrame;
            buf_[j] = (0.5 - 0.5 * c) * sampleAt(x_, length_, t);
            const double nc = c * cs - s * sn;
            s = s * cs + c * sn;
            c = nc;
        }
        fftforwardreal(plans_.get(m), buf_.data(), re_.data(), im_.data());

        // Per harmonic h: total power of its K bins and the power of their residual
        // outside the drifting-harmonic model, scaled to the noise power of those bins.
        const long harmonics = (m / 2 - K + 2) / K;
        if (harmonics < 1) {
            std::fill(out, out + o_.fftl / 2 + 1, 0.0);
            return;
        }
        total_.assign(harmonics + 1, 0.0);
        noise_.assign(harmonics + 1, 0.0);
        const HarmonicModel& model = modelFor(m);
        Complex z[kMaxPeriods];
        for (long h = 1; h <= harmonics; ++h) {
            const long first = K * h - K / 2;
            for (int a = 0; a < K; ++a) {
                const long k = std::min(first + a, m / 2);
                z[a] = Complex(re_[k], im_[k]);
                total_[h] += std::norm(z[a]);
            }
            double r = 0.0;
            for (int a = 0; a < K; ++a) {
                Complex q(0.0, 0.0);
                for (int b = 0; b < K; ++b) q += model.projector[a * K + b] * z[b];
                r += std::norm(q);
            }
            noise_[h] = r / model.kept;
        }
        const long halfWidth = std::max(1L, static_cast<long>(std::lround(o_.smoothingHz / f0)));
        const double floorRatio = std::pow(10.0, o_.floorDb / 10.0);
        apDb_.assign(harmonics + 1, 0.0);
        for (long h = 1; h <= harmonics; ++h) {
            double t = 0.0, n = 0.0;
            for (long q = std::max(1L, h - halfWidth); q <= std::min(harmonics, h + halfWidth); ++q) {
                t += total_[q];
                n += noise_[q];
            }
            const double ratio = t > 0.0 ? std::max(floorRatio, std::min(1.0, n / t)) : 1.0;
            apDb_[h] = 10.0 * std::log10(ratio);
        }
        for (long j = 0; j <= o_.fftl / 2; ++j) {
            const double u = j * fs_ / o_.fftl / f0;
            if (u <= 1.0) {
                out[j] = apDb_[1];
            } else if (u >= harmonics) {
                out[j] = apDb_[harmonics];
            } else {
                const long h = static_cast<long>(u);
                const double d = u - h;
                out[j] = (1.0 - d) * apDb_[h] + d * apDb_[h + 1];
            }
        }
    }

private:
    const HarmonicModel& modelFor(long m) {
        for (const HarmonicModel& model : models_)
            if (model.m == m) return model;
        models_.emplace_back();
        models_.back().make(m, o_.periods, o_.driftOrder, plans_);
        return models_.back();
    }

    const double* x_;
    long length_;
    double fs_;
    AperiodicityOptions o_;
    PhaseTrack track_;
    const std::vector<double>& filled_;
    FftPlans plans_;
    std::vector<double> buf_, re_, im_, total_, noise_, apDb_;
    std::vector<HarmonicModel> models_;
};

}  // namespace

FrameMatrix estimateAperiodicity(const double* x, long length, double fs, const std::vector<double>& f0,
                                 const AperiodicityOptions& options, ThreadPool* pool) {
    const long frames = static_cast<long>(f0.size());
    const long bins = options.fftl / 2 + 1;
    FrameMatrix ap(frames, bins, 0.0);
    // The warp needs an F0 everywhere: unvoiced frames take the nearest voiced value.
    std::vector<double> filled(f0);
    double last = 0.0;
    for (long i = 0; i < frames; ++i) {
        if (f0[i] > 0.0) last = f0[i];
        else filled[i] = last;
    }
    last = 0.0;
    for (long i = frames - 1; i >= 0; --i) {
        if (f0[i] > 0.0) last = f0[i];
        else if (filled[i] <= 0.0) filled[i] = last;
    }
    if (frames == 0 || last <= 0.0) return ap;

    const long hop = std::max(1L, static_cast<long>(std::lround(options.hopMs / options.frameShiftMs)));
    const long medianHalf = std::min<long>(options.medianFrames, kMaxMedianFrames) / 2;
    // Every voiced run analyses its first frame, every hop-th frame and its last frame.
    // `analysed` lists them over all runs; runFirst[a] / runLast[a] are the indices in it
    // of the first and last analysed frame of frame a's run. A frame nearer to either end
    // of its run than half a window takes the window of the nearest frame whose window
    // lies inside the run, centre[a] (the run's middle when the run is shorter than a
    // window): a window reaching into the silence or consonant beside the voice would
    // read that change as noise.
    std::vector<long> analysed, runFirst, runLast, centre;
    forEachVoicedRun(f0, [&](long i, long end) {
        const long first = static_cast<long>(analysed.size());
        for (long k = i; k <= end; ++k) {
            if (k != i && k != end && k % hop != 0) continue;
            analysed.push_back(k);
            // Half the window and a period more: a voiced run now starts at the voice's
            // first cycle, and a window that begins right there reads the onset as noise.
            const long half =
                static_cast<long>(std::ceil((options.periods + 2.0) * 1000.0 / (2.0 * f0[k] * options.frameShiftMs)));
            centre.push_back(i + half > end - half ? (i + end) / 2 : std::max(i + half, std::min(end - half, k)));
        }
        const long last = static_cast<long>(analysed.size()) - 1;
        runFirst.resize(analysed.size(), first);
        runLast.resize(analysed.size(), last);
    });
    const long count = static_cast<long>(analysed.size());
    {
        std::vector<std::unique_ptr<WarpedAnalyser>> analysers;
        for (int t = 0; t < frameThreads(pool); ++t)
            analysers.push_back(std::make_unique<WarpedAnalyser>(x, length, fs, options, filled));
        forEachFrame(pool, count, [&](long a, int thread) { analysers[thread]->compute(centre[a], ap.row(analysed[a])); });
    }
    // Per bin, the median of the analysed frames of the same run around each one (fewer at
    // the run's ends, symmetric about the frame); runs of two or fewer are left as they are.
    if (medianHalf > 0) {
        std::vector<double> filtered(count * bins);
        forEachFrame(pool, count, [&](long a, int) {
            const long inRun = a - runFirst[a], toEnd = runLast[a] - a;
            const long half = runLast[a] - runFirst[a] < 2 ? 0 : std::min(medianHalf, std::min(inRun, toEnd));
            const long n = 2 * half + 1;
            double window[kMaxMedianFrames];
            for (long j = 0; j < bins; ++j) {
                for (long q = 0; q < n; ++q) window[q] = ap.row(analysed[a - half + q])[j];
                std::nth_element(window, window + half, window + n);
                filtered[a * bins + j] = window[half];
            }
        });
        forEachFrame(pool, count, [&](long a, int) {
            std::copy(filtered.begin() + a * bins, filtered.begin() + (a + 1) * bins, ap.row(analysed[a]));
        });
    }
    // The frames between analysed frames of one run are interpolated linearly in dB.
    forEachFrame(pool, count, [&](long a, int) {
        if (a == runLast[a]) return;
        const long from = analysed[a], to = analysed[a + 1];
        const double* x0 = ap.row(from);
        const double* x1 = ap.row(to);
        for (long q = from + 1; q < to; ++q) {
            const double d = static_cast<double>(q - from) / (to - from);
            double* r = ap.row(q);
            for (long j = 0; j < bins; ++j) r[j] = (1.0 - d) * x0[j] + d * x1[j];
        }
    });
    return ap;
}

}  // namespace analysis
