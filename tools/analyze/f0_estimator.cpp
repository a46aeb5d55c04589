#include "analyze/f0_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "analyze/dsp_util.h"
#include "signal/fft.h"

namespace analysis {
namespace {

constexpr int kMaxCandidates = 6;
constexpr double kDifferenceWindowS = 0.016;  // integration window of the difference function
constexpr double kMinRefineWindowS = 0.012;   // the refinement window is at least this long
constexpr double kRefineTopHz = 3000.0;       // harmonics up to here refine the F0

// Low-pass (Blackman-windowed sinc) and keep every `factor`-th sample.
std::vector<double> decimate(const double* x, long length, int factor, ThreadPool* pool) {
    if (factor <= 1) return std::vector<double>(x, x + length);
    const int half = 12 * factor;
    const double cutoff = 0.42 / factor;  // of the input rate
    std::vector<double> taps(2 * half + 1);
    double sum = 0.0;
    for (int k = -half; k <= half; ++k) {
        const double w = 0.42 + 0.5 * std::cos(kPi * k / (half + 1)) + 0.08 * std::cos(2.0 * kPi * k / (half + 1));
        const double s = k == 0 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * k) / (kPi * k);
        taps[k + half] = w * s;
        sum += taps[k + half];
    }
    for (double& t : taps) t /= sum;
    const long outLength = (length + factor - 1) / factor;
    std::vector<double> y(outLength, 0.0);
    constexpr long kPiece = 4096;  // output samples per task
    forEachFrame(pool, (outLength + kPiece - 1) / kPiece, [&](long piece, int) {
        for (long m = piece * kPiece; m < std::min(outLength, (piece + 1) * kPiece); ++m) {
            const long c = m * factor;
            const long k0 = std::max(-static_cast<long>(half), -c);
            const long k1 = std::min(static_cast<long>(half), length - 1 - c);
            double acc = 0.0;
            for (long k = k0; k <= k1; ++k) acc += taps[k + half] * x[c + k];
            y[m] = acc;
        }
    });
    return y;
}

struct Candidate {
    double f0;
    double cost;
};

struct FrameCandidates {
    int count = 0;
    Candidate c[kMaxCandidates];
    double energy = 0.0;  // mean square of the analysis window
};

// A dip this deep is taken as a period; dips at multiples of it (its subharmonics) are
// at least as deep in a steady voice, so they pay kSubharmonicCost per octave below it.
constexpr double kClearDip = 0.2;
constexpr double kSubharmonicCost = 0.1;

// Candidates of every frame from the cumulative-mean-normalised difference function.
class DifferenceAnalyser {
public:
    DifferenceAnalyser(const std::vector<double>& xd, double fsd, const F0Options& o)
        : xd_(xd), fsd_(fsd) {
        tauMin_ = std::max(2L, static_cast<long>(std::floor(fsd / o.f0CeilingHz)));
        tauMax_ = static_cast<long>(std::ceil(fsd / o.f0FloorHz)) + 1;
        window_ = static_cast<long>(std::lround(kDifferenceWindowS * fsd));
        n_ = nextPowerOfTwo(window_ + tauMax_ + 1);
        fft_ = xfftplan(n_);
        seg_.resize(window_ + tauMax_);
        a_.resize(n_);
        b_.resize(n_);
        r_.resize(n_);
        are_.resize(n_ / 2 + 1);
        aim_.resize(n_ / 2 + 1);
        bre_.resize(n_ / 2 + 1);
        bim_.resize(n_ / 2 + 1);
        cum_.resize(window_ + tauMax_ + 1);
        d_.resize(tauMax_ + 2);
        dips_.reserve(tauMax_);
    }
    ~DifferenceAnalyser() { fftfree(fft_); }
    DifferenceAnalyser(const DifferenceAnalyser&) = delete;
    DifferenceAnalyser& operator=(const DifferenceAnalyser&) = delete;

    void analyse(double centre, FrameCandidates* out) {
        const long total = window_ + tauMax_;
        const long start = std::lround(centre) - window_ / 2;
        const long length = static_cast<long>(xd_.size());
        for (long j = 0; j < total; ++j) {
            const long at = start + j;
            seg_[j] = at >= 0 && at < length ? xd_[at] : 0.0;
        }
        cum_[0] = 0.0;
        for (long j = 0; j < total; ++j) cum_[j + 1] = cum_[j] + seg_[j] * seg_[j];
        std::fill(a_.begin(), a_.end(), 0.0);
        std::fill(b_.begin(), b_.end(), 0.0);
        std::copy(seg_.begin(), seg_.begin() + window_, a_.begin());
        std::copy(seg_.begin(), seg_.end(), b_.begin());
        fftforwardreal(fft_, a_.data(), are_.data(), aim_.data());
        fftforwardreal(fft_, b_.data(), bre_.data(), bim_.data());
        for (long k = 0; k <= n_ / 2; ++k) {
            // conj(A) * B
            const double re = are_[k] * bre_[k] + aim_[k] * bim_[k];
            const double im = are_[k] * bim_[k] - aim_[k] * bre_[k];
            are_[k] = re;
            aim_[k] = im;
        }
        fftinversereal(fft_, are_.data(), aim_.data(), r_.data());

        const double e0 = cum_[window_];
        out->energy = e0 / window_;
        out->count = 0;
        // Normalised difference d'(tau) = d(tau) tau / sum_{j<=tau} d(j).
        double running = 0.0;
        d_[0] = 1.0;
        for (long tau = 1; tau <= tauMax_; ++tau) {
            const double et = cum_[tau + window_] - cum_[tau];
            const double d = std::max(0.0, e0 + et - 2.0 * r_[tau]);
            running += d;
            d_[tau] = running > 0.0 ? d * tau / running : 1.0;
        }
        dips_.clear();
        for (long tau = std::max(tauMin_, 2L); tau < tauMax_; ++tau) {
            const double v = d_[tau];
            if (!(v < d_[tau - 1] && v <= d_[tau + 1]) || v > 0.8) continue;
            const double den = d_[tau - 1] - 2.0 * v + d_[tau + 1];
            double shift = den > 0.0 ? 0.5 * (d_[tau - 1] - d_[tau + 1]) / den : 0.0;
            shift = std::max(-0.5, std::min(0.5, shift));
            const double value = std::max(0.0, v - 0.25 * (d_[tau - 1] - d_[tau + 1]) * shift);
            dips_.push_back(Candidate{fsd_ / (tau + shift), value});
        }
        double highestGood = 0.0;
        for (const Candidate& c : dips_)
            if (c.cost <= kClearDip) highestGood = std::max(highestGood, c.f0);
        for (Candidate c : dips_) {
            if (highestGood > 0.0 && c.f0 < highestGood / 1.25)
                c.cost += kSubharmonicCost * std::log2(highestGood / c.f0);
            insert(out, c);
        }
    }

private:
    // Keeps the kMaxCandidates lowest dips.
    static void insert(FrameCandidates* out, Candidate c) {
        if (out->count < kMaxCandidates) {
            out->c[out->count++] = c;
            return;
        }
        int worst = 0;
        for (int i = 1; i < out->count; ++i)
            if (out->c[i].cost > out->c[worst].cost) worst = i;
        if (c.cost < out->c[worst].cost) out->c[worst] = c;
    }

    const std::vector<double>& xd_;
    double fsd_;
    long tauMin_ = 0, tauMax_ = 0, window_ = 0, n_ = 0;
    FftPlan* fft_ = nullptr;
    std::vector<double> seg_, a_, b_, r_, are_, aim_, bre_, bim_, cum_, d_;
    std::vector<Candidate> dips_;
};

// Refines a voiced frame's F0 from the instantaneous frequencies of its harmonics,
// measured with a Hann window three periods long and its time derivative.
class HarmonicRefiner {
public:
    HarmonicRefiner(const std::vector<double>& xd, double fsd, double f0Floor)
        : xd_(xd), fsd_(fsd) {
        const long maxLength = static_cast<long>(3.0 * fsd / f0Floor) + 3;
        maxN_ = std::max(64L, nextPowerOfTwo(maxLength));
        re_.resize(maxN_);
        im_.resize(maxN_);
    }

    // The refined F0, or `f0` unchanged when no harmonic could be measured.
    double refine(double centre, double f0) {
        const long length = static_cast<long>(xd_.size());
        long win = static_cast<long>(std::lround(std::max(3.0 * fsd_ / f0, kMinRefineWindowS * fsd_))) | 1;
        win = std::max(win, 9L);
        long n = 64;
        while (n < win && n < maxN_) n *= 2;
        win = std::min(win, n - 1);
        const long c = std::lround(centre);
        const long start = c - win / 2;
        std::fill(re_.begin(), re_.begin() + n, 0.0);
        std::fill(im_.begin(), im_.begin() + n, 0.0);
        // Hann window (real part) and its derivative (imaginary part), by a rotating
        // phasor at angle step (j + 1).
        const double step = 2.0 * kPi / (win + 1);
        const double cs = std::cos(step), sn = std::sin(step);
        double pc = cs, ps = sn;
        for (long j = 0; j < win; ++j) {
            const long at = start + j;
            if (at >= 0 && at < length) {
                re_[j] = xd_[at] * (0.5 - 0.5 * pc);
                im_[j] = xd_[at] * (0.5 * step * ps);
            }
            const double nc = pc * cs - ps * sn;
            ps = ps * cs + pc * sn;
            pc = nc;
        }
        fftforward(plans_.get(n), re_.data(), im_.data());

        const double binHz = fsd_ / n;
        const long harmonics = std::max(1L, std::min(12L, static_cast<long>(kRefineTopHz / f0)));
        double sumW = 0.0, sumF = 0.0;
        for (long h = 1; h <= harmonics; ++h) {
            const long k0 = std::lround(h * f0 / binHz);
            long best = -1;
            double bestPower = 0.0;
            for (long k = std::max(1L, k0 - 1); k <= std::min(n / 2 - 1, k0 + 1); ++k) {
                const double p = power(k, n);
                if (p > bestPower) {
                    bestPower = p;
                    best = k;
                }
            }
            if (best < 0 || bestPower <= 0.0) continue;
            // Spectra of the signal under the window (xh) and under its derivative (xd).
            const double zr = re_[best], zi = im_[best];
            const double wr = re_[n - best], wi = -im_[n - best];  // conj(Z[n - k])
            const double hr = 0.5 * (zr + wr), hi = 0.5 * (zi + wi);
            const double dr = 0.5 * (zi - wi), di = -0.5 * (zr - wr);
            // Im(Xd * conj(Xh))
            const double cross = di * hr - dr * hi;
            const double omega = 2.0 * kPi * best / n - cross / (hr * hr + hi * hi);
            const double fh = omega * fsd_ / (2.0 * kPi) / h;
            if (std::fabs(fh / f0 - 1.0) > 0.08) continue;
            // An harmonic's frequency error shrinks with h when divided by h: weight by h^2.
            const double w = bestPower * static_cast<double>(h * h);
            sumW += w;
            sumF += w * fh;
        }
        return sumW > 0.0 ? sumF / sumW : f0;
    }

private:
    double power(long k, long n) const {
        const double zr = re_[k], zi = im_[k];
        const double wr = re_[n - k], wi = -im_[n - k];
        const double hr = 0.5 * (zr + wr), hi = 0.5 * (zi + wi);
        return hr * hr + hi * hi;
    }

    const std::vector<double>& xd_;
    double fsd_;
    long maxN_ = 0;
    FftPlans plans_;  // made on first use: a recording needs one or two lengths
    std::vector<double> re_, im_;
};

// The cheapest path through the candidates (state 0 = unvoiced, state j = candidate j).
std::vector<double> trackF0(const std::vector<FrameCandidates>& frames, const F0Options& o) {
    const long count = static_cast<long>(frames.size());
    std::vector<double> f0(count, 0.0);
    if (count == 0) return f0;
    double loudest = 0.0;
    for (const FrameCandidates& f : frames) loudest = std::max(loudest, f.energy);
    const double silence = loudest * std::pow(10.0, o.silenceDb / 10.0);
    const int states = kMaxCandidates + 1;
    std::vector<int> back(count * states, 0);
    std::vector<double> cost(states), next(states);
    auto localCost = [&](const FrameCandidates& f, int s) {
        if (s == 0) return o.unvoicedCost;
        if (s > f.count) return std::numeric_limits<double>::infinity();
        double c = f.c[s - 1].cost;
        if (f.energy <= silence || loudest <= 0.0) c += 10.0;
        return c;
    };
    for (int s = 0; s < states; ++s) cost[s] = localCost(frames[0], s);
    for (long i = 1; i < count; ++i) {
        const FrameCandidates& prev = frames[i - 1];
        const FrameCandidates& cur = frames[i];
        for (int s = 0; s < states; ++s) {
            const double local = localCost(cur, s);
            double best = std::numeric_limits<double>::infinity();
            int arg = 0;
            if (std::isfinite(local)) {
                for (int p = 0; p < states; ++p) {
                    if (!std::isfinite(cost[p])) continue;
                    double t = 0.0;
                    if ((p == 0) != (s == 0)) {
                        t = o.voicingChangeCost;
                    } else if (p != 0) {
                        t = o.octaveJumpCost * std::fabs(std::log2(cur.c[s - 1].f0 / prev.c[p - 1].f0));
                    }
                    if (cost[p] + t < best) {
                        best = cost[p] + t;
                        arg = p;
                    }
                }
            }
            next[s] = best + local;
            back[i * states + s] = arg;
        }
        cost.swap(next);
    }
    int s = 0;
    for (int k = 1; k < states; ++k)
        if (cost[k] < cost[s]) s = k;
    for (long i = count - 1; i >= 0; --i) {
        f0[i] = s == 0 ? 0.0 : frames[i].c[s - 1].f0;
        if (i > 0) s = back[i * states + s];
    }
    return f0;
}


// A voiced run shorter than this is taken as unvoiced: no sung or spoken voicing is
// this brief, while noise and hum give such runs near the floor.
constexpr double kMinVoicedRunS = 0.025;
// Half-width of the running median against which octave outliers are found, and the
// distance from it (in octaves) at which a frame counts as one.
constexpr double kMedianHalfS = 0.025;
constexpr double kOutlierOctaves = 0.6;
// Half-width of the Hann window that smooths log F0 within a voiced run: the refinement's
// frame-to-frame noise lies far above the fastest vibrato (about 8 Hz), which a window
// this short passes almost unchanged.
constexpr double kSmoothHalfS = 0.015;

// Within every voiced run: drop runs that are too short, fold octave outliers onto the
// running median, and smooth log F0.
void cleanVoicedRuns(std::vector<double>* f0, double shiftMs) {
    std::vector<double>& f = *f0;
    const double shiftS = shiftMs / 1000.0;
    const long minRun = std::max(1L, std::lround(kMinVoicedRunS / shiftS));
    const long medianHalf = std::max(1L, std::lround(kMedianHalfS / shiftS));
    const long smoothHalf = std::max(1L, std::lround(kSmoothHalfS / shiftS));
    std::vector<double> logF, fixed, window, weights(smoothHalf + 1);
    for (long k = 0; k <= smoothHalf; ++k) weights[k] = 0.5 + 0.5 * std::cos(kPi * k / (smoothHalf + 1));
    forEachVoicedRun(f, [&](long i, long end) {
        const long length = end - i + 1;
        if (length < minRun) {
            std::fill(f.begin() + i, f.begin() + end + 1, 0.0);
            return;
        }
        logF.resize(length);
        fixed.resize(length);
        for (long k = 0; k < length; ++k) logF[k] = std::log2(f[i + k]);
        for (long k = 0; k < length; ++k) {
            const long a = std::max(0L, k - medianHalf), b = std::min(length - 1, k + medianHalf);
            window.assign(logF.begin() + a, logF.begin() + b + 1);
            std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
            const double median = window[window.size() / 2];
            double v = logF[k];
            if (std::fabs(v - median) > kOutlierOctaves) {
                v += std::round(median - v);
                if (std::fabs(v - median) > kOutlierOctaves) v = median;
            }
            fixed[k] = v;
        }
        for (long k = 0; k < length; ++k) {
            // Symmetric about k, so a glide is not pulled either way at the run's ends.
            const long half = std::min(smoothHalf, std::min(k, length - 1 - k));
            double sum = weights[0] * fixed[k], norm = weights[0];
            for (long q = 1; q <= half; ++q) {
                sum += weights[q] * (fixed[k - q] + fixed[k + q]);
                norm += 2.0 * weights[q];
            }
            f[i + k] = std::exp2(sum / norm);
        }
    });
}

// A voiced run starts at the voice's first periodic cycle: the frames before the run are
// taken into it, back to the earliest frame whose cycle (one period from the frame's time
// on, at the run's first F0) matches the next cycle with a normalised correlation of at
// least kOnsetCorrelation (at the best lag within kOnsetLagReach of the period) and holds
// at least kOnsetPowerRatio of the power of the run's first cycle. The difference
// function's window and the tracker's cost of a voicing change decide on voicing a few
// milliseconds after the voice begins, so the first cycles would be rendered as noise.
// At most kOnsetReachS back, never into the previous run.
constexpr double kOnsetCorrelation = 0.8;
constexpr double kOnsetLagReach = 0.05;
constexpr double kOnsetPowerRatio = 1e-3;
constexpr double kOnsetReachS = 0.03;

void extendOnsets(std::vector<double>* f0, const std::vector<double>& xd, double fsd, double shiftMs) {
    std::vector<double>& f = *f0;
    const long length = static_cast<long>(xd.size());
    const double perFrame = shiftMs * fsd / 1000.0;
    const long reach = std::max(1L, std::lround(kOnsetReachS * 1000.0 / shiftMs));
    auto power = [&](long s, long p) {
        double e = 0.0;
        for (long j = s; j < s + p; ++j) e += xd[j] * xd[j];
        return e;
    };
    // Correlation of the cycle at s with the next one, best over the lags.
    auto periodic = [&](long s, long p, long lagReach, double minPower) {
        if (s < 0 || s + 2 * p + lagReach >= length) return false;
        const double e = power(s, p);
        if (e <= 0.0 || e < minPower) return false;
        for (long lag = p - lagReach; lag <= p + lagReach; ++lag) {
            double xy = 0.0, yy = 0.0;
            for (long j = 0; j < p; ++j) {
                xy += xd[s + j] * xd[s + lag + j];
                yy += xd[s + lag + j] * xd[s + lag + j];
            }
            if (yy > 0.0 && xy >= kOnsetCorrelation * std::sqrt(e * yy)) return true;
        }
        return false;
    };
    long previousEnd = -1;
    std::vector<double> runF0;
    forEachVoicedRun(f, [&](long first, long last) {
        const long firstSample = std::lround(first * perFrame);
        // The cycles before the run are taken at the run's first F0, moved by whole octaves
        // towards the run's median when it lies more than half an octave from it: a run
        // can start on a subharmonic that the clean-up smoothed into a glide.
        runF0.assign(f.begin() + first, f.begin() + last + 1);
        std::nth_element(runF0.begin(), runF0.begin() + runF0.size() / 2, runF0.end());
        const double start = f[first] * std::exp2(std::round(std::log2(runF0[runF0.size() / 2] / f[first])));
        const long p = std::max(2L, std::lround(fsd / start));
        const long lagReach = std::max(1L, std::lround(kOnsetLagReach * p));
        if (firstSample + p <= length) {
            const double minPower = kOnsetPowerRatio * power(firstSample, p);
            long k = first;
            while (k - 1 > previousEnd + 1 && first - (k - 1) <= reach &&
                   periodic(std::lround((k - 1) * perFrame), p, lagReach, minPower))
                --k;
            for (long q = k; q < first; ++q) f[q] = start;
        }
        previousEnd = last;
    });
}

}  // namespace

long analysisFrameCount(long length, double fs, double frameShiftMs) {
    if (length <= 0 || fs <= 0.0 || frameShiftMs <= 0.0) return 0;
    return static_cast<long>(std::floor((length - 1) * 1000.0 / fs / frameShiftMs)) + 1;
}

std::vector<double> estimateF0(const double* x, long length, double fs, const F0Options& options,
                               ThreadPool* pool) {
    const long frames = analysisFrameCount(length, fs, options.frameShiftMs);
    if (frames <= 0) return {};
    const int factor = std::max(1, static_cast<int>(std::lround(fs / 11025.0)));
    const double fsd = fs / factor;
    const std::vector<double> xd = decimate(x, length, factor, pool);

    std::vector<FrameCandidates> candidates(frames);
    const int threads = frameThreads(pool);
    {
        std::vector<std::unique_ptr<DifferenceAnalyser>> analysers;
        for (int t = 0; t < threads; ++t) analysers.push_back(std::make_unique<DifferenceAnalyser>(xd, fsd, options));
        forEachFrame(pool, frames, [&](long i, int thread) {
            analysers[thread]->analyse(i * options.frameShiftMs * fsd / 1000.0, &candidates[i]);
        });
    }
    std::vector<double> f0 = trackF0(candidates, options);

    // A frame nearer to the start of its voiced run than half a refinement window is
    // refined with the window moved inside the run: a window across the onset reads the
    // silence or consonant before it along with the voice, and its harmonics' frequencies
    // go astray. (At a run's end the voice often glides into the next note, and a window
    // held back would flatten the glide's last milliseconds.)
    std::vector<long> runFirst(frames, 0), runLast(frames, 0);
    forEachVoicedRun(f0, [&](long first, long last) {
        for (long k = first; k <= last; ++k) {
            runFirst[k] = first;
            runLast[k] = last;
        }
    });
    std::vector<std::unique_ptr<HarmonicRefiner>> refiners;
    for (int t = 0; t < threads; ++t) refiners.push_back(std::make_unique<HarmonicRefiner>(xd, fsd, options.f0FloorHz));
    forEachFrame(pool, frames, [&](long i, int thread) {
        if (f0[i] <= 0.0) return;
        const double perFrame = options.frameShiftMs * fsd / 1000.0;
        const double halfWindow = 0.5 * std::max(3.0 * fsd / f0[i], kMinRefineWindowS * fsd);
        const double lo = runFirst[i] * perFrame + halfWindow, hi = runLast[i] * perFrame;
        const double centre = lo <= hi ? std::max(lo, i * perFrame) : i * perFrame;
        double f = refiners[thread]->refine(centre, f0[i]);
        f = refiners[thread]->refine(centre, f);
        f0[i] = std::max(options.f0FloorHz * 0.9, std::min(options.f0CeilingHz * 1.1, f));
    });
    cleanVoicedRuns(&f0, options.frameShiftMs);
    extendOnsets(&f0, xd, fsd, options.frameShiftMs);
    return f0;
}

}  // namespace analysis
