/*
 * Builds a test recording of voiced, noise and silent segments together with the F0 track and fade
 * marks that belong to it. The signal and the reported truth both come from the envelope and
 * harmonic-to-noise functions here, so an estimator can be compared with exact values. Two noise
 * tracks are made over the full length first; then each segment in turn fills its samples and its
 * 1 ms frames. The phase of the fundamental carries over from one voiced segment to the next.
 */
#include "analyze/synthetic_voice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

#include "signal/fft.h"

namespace analysis {
namespace {

constexpr double kPi = 3.14159265358979323846;

// |H(f)| of a two-pole resonator with unit gain at 0 Hz.
double resonator(double fs, const Formant& formant, double f) {
    // The poles sit at radius r and angles +-theta; a wider bandwidth moves them inwards and
    // flattens the peak. dcGain is the denominator at f = 0, which makes the ratio 1 there.
    const double r = std::exp(-kPi * formant.bandwidth / fs);
    const double theta = 2.0 * kPi * formant.frequency / fs;
    const double w = 2.0 * kPi * f / fs;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> den = 1.0 - 2.0 * r * std::cos(theta) * z1 + r * r * z1 * z1;
    const double dcGain = 1.0 - 2.0 * r * std::cos(theta) + r * r;
    return dcGain / std::abs(den);
}

long nextPowerOfTwo(long n) {
    long p = 2;
    while (p < n) p *= 2;
    return p;
}

// Gaussian noise of unit variance shaped by `shape`(f), by one long circular filter.
template <class Shape>
std::vector<double> shapedNoise(long length, double fs, uint32_t seed, Shape shape) {
    // The whole signal is filtered in one transform, so its end wraps round into its start; the
    // surplus beyond `length` is cut off afterwards.
    const long n = nextPowerOfTwo(std::max(2L, length));
    std::mt19937 engine(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> x(n), re(n / 2 + 1), im(n / 2 + 1);
    for (double& v : x) v = gauss(engine);
    FftPlan* plan = xfftplan(n);
    fftforwardreal(plan, x.data(), re.data(), im.data());
    for (long k = 0; k <= n / 2; ++k) {
        const double g = shape(fs * k / n);
        re[k] *= g;
        im[k] *= g;
    }
    fftinversereal(plan, re.data(), im.data(), x.data());
    fftfree(plan);
    x.resize(length);
    return x;
}

}  // namespace

double voiceEnvelope(const VoiceDescription& voiceDescription, double f) {
    // Formant peaks (each resonator scaled to 1 at its centre, weights falling with the
    // formant's rank) over a floor, under a -6 dB/octave source tilt above 400 Hz.
    double sum = 0.1;
    double weight = 1.0;
    for (const Formant& formant : voiceDescription.formants) {
        // Dividing by the response at the centre makes each peak 1 before weighting; the four
        // default formants then weigh 1, 0.7, 0.49 and 0.343.
        sum += weight * resonator(voiceDescription.fs, formant, f) / resonator(voiceDescription.fs, formant, formant.frequency);
        weight *= 0.7;
    }
    return voiceDescription.gain * sum / std::sqrt(1.0 + (f / 400.0) * (f / 400.0));
}

double voiceHnrDb(const VoiceDescription& voiceDescription, double f) {
    // Clamped so the ratio stays constant outside 0..hnrTopHz. With the defaults, 2500 Hz gives u
    // = 0.5 and 25 - 20 * 0.5 = 15 dB.
    const double u = std::min(1.0, std::max(0.0, f / voiceDescription.hnrTopHz));
    return voiceDescription.hnrLowDb + (voiceDescription.hnrHighDb - voiceDescription.hnrLowDb) * u;
}

double voiceTotalEnvelope(const VoiceDescription& voiceDescription, double f) {
    if (!voiceDescription.noiseInVoiced) return voiceEnvelope(voiceDescription, f);
    // Harmonics and noise add as powers, hence the root: at a ratio of 0 dB the envelope grows by
    // sqrt(2).
    return voiceEnvelope(voiceDescription, f) * std::sqrt(1.0 + std::pow(10.0, -voiceHnrDb(voiceDescription, f) / 10.0));
}

double voiceAperiodicityDb(const VoiceDescription& voiceDescription, double f) {
    if (!voiceDescription.noiseInVoiced) return -200.0;
    // Noise over total is 1 / (1 + 10^(HNR/10)); a ratio of 5 dB gives 1 / 4.16, about -6.2 dB.
    return -10.0 * std::log10(1.0 + std::pow(10.0, voiceHnrDb(voiceDescription, f) / 10.0));
}

SyntheticVoice makeSyntheticVoice(const VoiceDescription& voiceDescription) {
    SyntheticVoice voice;
    voice.fs = voiceDescription.fs;
    const double fs = voiceDescription.fs;
    double totalMs = 0.0;
    for (const VoiceSegment& s : voiceDescription.segments) totalMs += s.durationMs;
    const long length = static_cast<long>(totalMs * fs / 1000.0);
    // The last frame is never later than the last sample: 44100 samples at 44100 Hz end at 999.98
    // ms and give 1000 frames, 0 to 999.
    const long frames = length > 0 ? static_cast<long>(std::floor((length - 1) * 1000.0 / fs)) + 1 : 0;
    voice.samples.assign(length, 0.0);
    voice.f0.assign(frames, 0.0);
    voice.transition.assign(frames, false);

    const std::vector<double> voicedNoise = shapedNoise(length, fs, voiceDescription.seed, [&](double f) {
        return voiceDescription.noiseInVoiced ? voiceEnvelope(voiceDescription, f) * std::pow(10.0, -voiceHnrDb(voiceDescription, f) / 20.0)
                                  : 0.0;
    });
    // The next seed gives noise segments a sequence other than the one under the voiced stretches.
    const std::vector<double> fullNoise =
        shapedNoise(length, fs, voiceDescription.seed + 1, [&](double f) { return voiceEnvelope(voiceDescription, f); });

    // Room for harmonics up to half the sampling rate at an F0 of 50 Hz, 442 at 44100 Hz; a lower
    // F0 is held to this count.
    const long maxHarmonics = static_cast<long>(0.5 * fs / 50.0) + 1;
    std::vector<double> amp(maxHarmonics + 1, 0.0);
    double phase = 0.0;  // of the fundamental, radians
    double startMs = 0.0;
    for (const VoiceSegment& seg : voiceDescription.segments) {
        const long s0 = static_cast<long>(startMs * fs / 1000.0);
        const long s1 = std::min(length, static_cast<long>((startMs + seg.durationMs) * fs / 1000.0));
        const double rampSamples = voiceDescription.rampMs * fs / 1000.0;
        for (long n = s0; n < s1; ++n) {
            const double tSeg = (n - s0) / fs;
            const double u = (n - s0) / std::max(1.0, static_cast<double>(s1 - s0));
            // Raised-cosine fades at both ends of the segment.
            double fade = 1.0;
            const double fromStart = n - s0, toEnd = s1 - 1 - n;
            if (fromStart < rampSamples) fade = 0.5 - 0.5 * std::cos(kPi * fromStart / rampSamples);
            // The smaller fade wins where both ramps overlap in a short segment. A ramp of 0 ms
            // never enters either branch, so nothing is divided by zero.
            if (toEnd < rampSamples) fade = std::min(fade, 0.5 - 0.5 * std::cos(kPi * toEnd / rampSamples));
            if (seg.kind == VoiceSegment::Kind::Noise) {
                voice.samples[n] = fade * fullNoise[n];
                continue;
            }
            if (seg.kind == VoiceSegment::Kind::Silence) continue;
            // The glide is even in pitch, not in Hz: from 220 to 440 Hz the middle is 311 Hz. Both
            // ends must be above zero.
            const double base = seg.f0StartHz * std::pow(seg.f0EndHz / seg.f0StartHz, u);
            const double f0 =
                base * std::pow(2.0, seg.vibratoCents / 1200.0 * std::sin(2.0 * kPi * seg.vibratoHz * tSeg));
            // Stopping at 0.475 fs keeps harmonics below half the sampling rate, where they would
            // alias; 220 Hz at 44100 Hz gets 95.
            const long harmonics = std::min(maxHarmonics, static_cast<long>(0.475 * fs / f0));
            // Envelope lookups are costly, so amplitudes are held for 16 samples; the first sample
            // of a segment always refreshes them.
            if ((n - s0) % 16 == 0) {
                for (long h = 1; h <= harmonics; ++h)
                    amp[h] = 2.0 * voiceEnvelope(voiceDescription, h * f0) * std::sqrt(f0 / fs);
            }
            // Sum of amp[h] cos(h phase) by the Chebyshev recurrence.
            const double c1 = std::cos(phase);
            // Starts from cos(0) and cos(phase); each step yields the next multiple, so one cosine
            // call serves all harmonics.
            double prev = 1.0, cur = c1, sum = 0.0;
            for (long h = 1; h <= harmonics; ++h) {
                sum += amp[h] * cur;
                const double next = 2.0 * c1 * cur - prev;
                prev = cur;
                cur = next;
            }
            voice.samples[n] = fade * (sum + voicedNoise[n]);
            // Summing the momentary F0 keeps the wave continuous through glides and vibrato.
            // Dropping whole turns changes no harmonic, since each is an integer multiple.
            phase = std::fmod(phase + 2.0 * kPi * f0 / fs, 2.0 * kPi);
        }
        // Truth on the frame grid.
        for (long i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i);
            // Half-open, so a frame exactly on a boundary belongs to the later segment only.
            if (t < startMs || t >= startMs + seg.durationMs) continue;
            const double fromStart = t - startMs, toEnd = startMs + seg.durationMs - t;
            if (fromStart < voiceDescription.rampMs || toEnd < voiceDescription.rampMs) voice.transition[i] = true;
            if (seg.kind != VoiceSegment::Kind::Voiced) continue;
            // Must stay the same glide and vibrato formula as the sample loop above, or the truth
            // departs from the signal.
            const double u = (t - startMs) / seg.durationMs;
            const double base = seg.f0StartHz * std::pow(seg.f0EndHz / seg.f0StartHz, u);
            voice.f0[i] = base * std::pow(2.0, seg.vibratoCents / 1200.0 *
                                                   std::sin(2.0 * kPi * seg.vibratoHz * fromStart / 1000.0));
        }
        startMs += seg.durationMs;
    }
    return voice;
}

}  // namespace analysis
