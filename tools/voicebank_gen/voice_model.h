#pragma once
// Source-filter model of one analysis frame of the example voice: a smooth amplitude
// envelope (sum of formant resonances) for the voiced part, shaped noise for bursts,
// frication and aspiration, and the aperiodicity that follows from their mix.

#include <array>
#include <vector>

namespace vbgen {

constexpr int kSamplingFrequency = 44100;
constexpr int kFftLength = 1024;
constexpr int kBins = kFftLength / 2 + 1;  // 513 values per spectrum and aperiodicity row

struct Formant {
    double freq;  // Hz
    double bw;    // bandwidth, Hz
    double db;    // peak level relative to the first formant, dB
};
using Formants = std::array<Formant, 5>;

// Steady formants of a sung vowel ('a', 'i', 'u', 'e', 'o'); null for any other letter.
const Formants* vowelFormants(char vowel);

enum class Noise { None, Aspiration, Fricative, Burst };

// Everything that decides one frame. Levels are dB relative to the steady vowel.
struct FrameShape {
    Formants formants{};      // voiced envelope (and the filter of aspiration noise)
    double voicedDb = -300;   // level of the voiced envelope; -300 is none
    double zeroFreq = 0;      // antiformant of a nasal murmur, Hz (0 = none)
    double zeroDepthDb = 0;   // its depth, dB (negative)
    Noise noise = Noise::None;
    double noiseDb = -300;
    double noiseCentre = 0;   // Hz, for fricatives and bursts
    double breathDb = 0;      // added to the aperiodicity of the voiced part
    bool voiced = false;      // F0 > 0 in this frame
};

// Turns frame shapes into spectrum and aperiodicity rows (kBins values each).
class VoiceModel {
public:
    // `vowel` picks the reference whose steady envelope has the RMS `level` over the bins.
    VoiceModel(char vowel, double level);

    // Amplitude spectrum (linear, > 0) and aperiodicity (dB, -60 .. 0; 0 = fully
    // aperiodic, all 0 for an unvoiced frame) of one frame.
    void frame(const FrameShape& shape, double* spectrum, double* aperiodicity) const;

private:
    // Voiced envelope of `fm` at every bin into `out`.
    void envelope(const Formants& fm, double* out) const;

    double refRms_;                  // RMS of the reference envelope over the bins
    double scale_;                   // level / refRms_
    std::vector<double> freq_;       // Hz of every bin
    std::vector<double> slope_;      // glottal slope that fills the valleys between formants
    std::vector<double> highLoss_;   // extra loss above 8 kHz
    std::vector<double> apBase_;     // aperiodic power share of a clean voiced frame
};

// Interpolation helpers for transitions: t in [0, 1].
double smoothStep(double t);
Formants mixFormants(const Formants& a, const Formants& b, double t);

}  // namespace vbgen
