/*
 * Builds the spectrum and aperiodicity rows of a frame from resonance curves and noise shapes. The
 * constructor fills per-bin tables and measures a reference vowel, whose RMS sets both the output
 * scale and the level that noise and background are measured against. frame() then shapes the
 * noise and voiced amplitudes separately, adds them and a constant floor as powers, and derives
 * the aperiodicity from the share of that sum that is not periodic. After construction the tables
 * are only read, so frames can be made in any order.
 */
#include "voice_model.h"

#include <algorithm>
#include <cmath>

namespace vbgen {
namespace {

// Sung vowels of a light, middle-range voice: frequency, bandwidth, relative level.
const Formants kA = {{{800, 90, 0}, {1250, 100, -5}, {2650, 140, -18}, {3400, 200, -24}, {4300, 250, -32}}};
const Formants kI = {{{320, 60, 0}, {2250, 100, -16}, {3000, 150, -15}, {3650, 200, -22}, {4400, 250, -30}}};
const Formants kU = {{{370, 70, 0}, {1350, 110, -11}, {2450, 140, -24}, {3300, 200, -30}, {4300, 250, -36}}};
const Formants kE = {{{520, 70, 0}, {1900, 100, -10}, {2600, 140, -16}, {3450, 200, -24}, {4300, 250, -32}}};
const Formants kO = {{{520, 80, 0}, {880, 90, -4}, {2550, 140, -24}, {3300, 200, -30}, {4300, 250, -36}}};

// Levels of -300 dB and below give exactly 0 rather than a tiny amplitude, so that frame() can
// skip a part by testing for > 0.
double dbToAmp(double db) { return db <= -300 ? 0.0 : std::pow(10.0, db / 20.0); }

// One resonance prepared for evaluation over many bins: `level` at its peak.
struct Resonance {
    // b2 is the squared half bandwidth, and gain is chosen so that at(f) equals level: 800 Hz with
    // a bandwidth of 90 Hz gives b2 = 45 * 45 = 2025, and 45 Hz off the peak the curve is about 3
    // dB down.
    double f, b2, f2b2, gain;
    Resonance(const Formant& r, double level) : f(r.freq), b2(r.bw * r.bw / 4) {
        f2b2 = f * f + b2;
        const double peak = f2b2 / std::sqrt(b2 * (4 * f * f + b2));
        gain = level * f2b2 / peak;
    }
    double at(double x) const {
        const double dm = x - f, dp = x + f;
        return gain / std::sqrt((dm * dm + b2) * (dp * dp + b2));
    }
};

// Sum of the five resonances (magnitudes added, which keeps the envelope smooth) at every
// bin, each at its formant's level offset by levels[k] dB.
void formantSum(const Formants& fm, const double* levels, const std::vector<double>& freq,
                double base, double* out) {
    std::array<Resonance, 5> rs = {Resonance(fm[0], dbToAmp(fm[0].db + levels[0])),
                                   Resonance(fm[1], dbToAmp(fm[1].db + levels[1])),
                                   Resonance(fm[2], dbToAmp(fm[2].db + levels[2])),
                                   Resonance(fm[3], dbToAmp(fm[3].db + levels[3])),
                                   Resonance(fm[4], dbToAmp(fm[4].db + levels[4]))};
    for (size_t j = 0; j < freq.size(); ++j) {
        double v = base;
        for (const Resonance& r : rs) v += r.at(freq[j]);
        out[j] = v;
    }
}

// Frication and bursts: a peak in log frequency, steeper below than above the centre.
double noiseBand(double f, double centre, double below, double above, double floorDb) {
    // Bin 0 is raised to 20 Hz, since log2(0) is minus infinity. With above = 2.5, two octaves
    // over the centre give -2.5 * 4 = -10 dB.
    const double o = std::log2(std::max(f, 20.0) / centre);
    const double db = -(o < 0 ? below : above) * o * o;
    return dbToAmp(std::max(db, floorDb));
}

double rms(const double* v, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s / n);
}

}  // namespace

const Formants* vowelFormants(char vowel) {
    switch (vowel) {
        case 'a': return &kA;
        case 'i': return &kI;
        case 'u': return &kU;
        case 'e': return &kE;
        case 'o': return &kO;
        default: return nullptr;
    }
}

double smoothStep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Blends frequencies in Hz and levels in dB linearly; t is not clamped here, so a t outside 0 .. 1
// extrapolates.
Formants mixFormants(const Formants& a, const Formants& b, double t) {
    Formants m;
    for (int k = 0; k < 5; ++k) {
        m[k].freq = a[k].freq + (b[k].freq - a[k].freq) * t;
        m[k].bw = a[k].bw + (b[k].bw - a[k].bw) * t;
        m[k].db = a[k].db + (b[k].db - a[k].db) * t;
    }
    return m;
}

VoiceModel::VoiceModel(char vowel, double level)
    : freq_(kBins), slope_(kBins), highLoss_(kBins), apBase_(kBins) {
    for (int j = 0; j < kBins; ++j) {
        const double f = static_cast<double>(j) * kSamplingFrequency / kFftLength;
        freq_[j] = f;
        slope_[j] = 0.06 / std::sqrt(1 + (f / 300) * (f / 300));
        highLoss_[j] = 1 / std::sqrt(1 + std::pow(f / 8000, 4));
        // A clean sung vowel: about -42 dB at the bottom, -23 dB at 4 kHz, -5 dB near 20 kHz.
        apBase_[j] = std::pow(10.0, (-42 + 38 * (1 - std::exp(-f / 6000))) / 10);
    }
    // Letters without formants fall back to 'a'. The tables above must be full by now, because
    // envelope() reads them.
    const Formants& ref = vowelFormants(vowel) ? *vowelFormants(vowel) : kA;
    std::vector<double> env(kBins);
    envelope(ref, env.data());
    refRms_ = rms(env.data(), kBins);
    scale_ = level / refRms_;
}

void VoiceModel::envelope(const Formants& fm, double* out) const {
    static const double flat[5] = {0, 0, 0, 0, 0};
    formantSum(fm, flat, freq_, 0.0, out);
    for (int j = 0; j < kBins; ++j) out[j] = (out[j] + slope_[j]) * highLoss_[j];
}

void VoiceModel::frame(const FrameShape& s, double* spectrum, double* aperiodicity) const {
    const double av = dbToAmp(s.voicedDb);
    const double an = dbToAmp(s.noiseDb);
    // Background noise of the recording, about 70 dB below the vowel.
    const double floorAmp = 3.2e-4 * refRms_;
    const double breath = std::pow(10.0, s.breathDb / 10);

    std::array<double, kBins> noise{};
    if (s.noise != Noise::None && an > 0) {
        if (s.noise == Noise::Aspiration) {
            // Weak in the first formant, strong in the second and third.
            static const double rel[5] = {-14, 2, 0, -2, -2};
            formantSum(s.formants, rel, freq_, 0.05, noise.data());
        } else {
            const bool fric = s.noise == Noise::Fricative;
            for (int j = 0; j < kBins; ++j)
                noise[j] = fric ? noiseBand(freq_[j], s.noiseCentre, 10, 2.5, -60)
                                : noiseBand(freq_[j], s.noiseCentre, 5, 3, -28);
        }
        // Brings the noise to an RMS of an times the reference whatever its shape: noiseDb = -20
        // gives a tenth of refRms_. The floors in the shapes keep the divisor above 0.
        const double k = an * refRms_ / rms(noise.data(), kBins);
        for (double& x : noise) x *= k;
    }

    std::array<double, kBins> voiced{};
    if (av > 0) {
        envelope(s.formants, voiced.data());
        // Antiformant of a nasal: a dip of zeroDepthDb at zeroFreq, about 150 Hz wide.
        const double b = 75.0, w = b * dbToAmp(s.zeroDepthDb);
        for (int j = 0; j < kBins; ++j) {
            double v = av * voiced[j];
            if (s.zeroFreq > 0) {
                const double d = freq_[j] - s.zeroFreq;
                // At the zero itself the factor is w / b, the full depth: -20 dB gives w = 7.5 and
                // a factor of 0.1. Far away it tends to 1.
                v *= std::sqrt((d * d + w * w) / (d * d + b * b));
            }
            voiced[j] = v;
        }
    }

    for (int j = 0; j < kBins; ++j) {
        const double pv = voiced[j] * voiced[j], pn = noise[j] * noise[j], pf = floorAmp * floorAmp;
        // The floor keeps this above 0 even in a silent frame, so the division below is defined
        // and the spectrum stays positive.
        const double total = pv + pn + pf;
        spectrum[j] = scale_ * std::sqrt(total);
        if (!s.voiced) {
            aperiodicity[j] = 0.0;
        } else {
            // A positive breathDb can raise the share above 1, hence the cap. Noise as strong as
            // the voiced part gives a share near 0.5, about -3 dB.
            const double share = (pv * apBase_[j] * breath + pn + pf) / total;
            aperiodicity[j] = std::clamp(10 * std::log10(std::min(share, 1.0)), -60.0, 0.0);
        }
    }
}

}  // namespace vbgen
