#pragma once
// Synthetic sung vowels with a known truth, for the benchmark, the tests and the
// demonstration recordings: harmonics of a gliding, vibrating F0 shaped by a fixed
// formant envelope, plus Gaussian noise shaped by the same envelope and a harmonic-to-
// noise ratio that falls with frequency.
//
// Levels follow the analysis' convention: an envelope value S (amplitude spectrum) at
// frequency f means a power spectral density of S^2 per sample, so harmonic h of a
// voiced stretch at F0 has the cosine amplitude 2 S(h F0) sqrt(F0 / fs), and white noise
// of unit variance filtered by S has the same level.

#include <cstdint>
#include <vector>

namespace analysis {

struct Formant {
    double frequency;  // Hz
    double bandwidth;  // Hz
};

// One segment of a synthetic recording.
struct VoiceSegment {
    enum class Kind { Silence, Voiced, Noise } kind = Kind::Voiced;
    double durationMs = 500.0;
    double f0StartHz = 220.0;  // voiced: F0 glides exponentially from start to end
    double f0EndHz = 220.0;
    double vibratoCents = 0.0;  // half the peak-to-peak swing
    double vibratoHz = 5.5;
};

struct VoiceDescription {
    double fs = 44100.0;
    std::vector<Formant> formants{{700, 110}, {1200, 130}, {2600, 200}, {3400, 250}};
    double gain = 0.02;             // envelope level (about that of the first formant's peak)
    double hnrLowDb = 25.0;         // harmonic-to-noise ratio at 0 Hz ...
    double hnrHighDb = 5.0;         // ... falling linearly to this at hnrTopHz
    double hnrTopHz = 5000.0;       // and constant above
    bool noiseInVoiced = true;      // add the shaped noise to voiced stretches
    double rampMs = 10.0;           // raised-cosine fade at every segment boundary
    uint32_t seed = 12345;
    std::vector<VoiceSegment> segments;
};

// The recording and its truth on the 1 ms frame grid (frame i at i ms).
struct SyntheticVoice {
    double fs = 44100.0;
    std::vector<double> samples;
    std::vector<double> f0;          // Hz per frame, 0 where not voiced
    std::vector<bool> transition;    // frames within a fade, left out of voicing scores
};

// The harmonic part's envelope (amplitude spectrum) at frequency f.
double voiceEnvelope(const VoiceDescription& voiceDescription, double f);
// The harmonic-to-noise ratio in dB at frequency f.
double voiceHnrDb(const VoiceDescription& voiceDescription, double f);
// The envelope of the whole recording in voiced stretches (harmonics plus noise).
double voiceTotalEnvelope(const VoiceDescription& voiceDescription, double f);
// The aperiodicity a perfect analysis returns at f: noise over total power, in dB.
double voiceAperiodicityDb(const VoiceDescription& voiceDescription, double f);

SyntheticVoice makeSyntheticVoice(const VoiceDescription& voiceDescription);

}  // namespace analysis
