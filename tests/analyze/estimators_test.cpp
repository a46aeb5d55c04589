// The estimators on synthetic voices whose F0, envelope and noise are known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdlib.h>
#include <string>
#include <vector>

#include "analyze/analysis.h"
#include "analyze/phase_noise_allowance.h"
#include "analyze/synthetic_voice.h"

using namespace analysis;

namespace {

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

VoiceDescription steadyVowel(double f0, double ms = 400.0) {
    VoiceDescription voiceDescription;
    voiceDescription.segments = {{VoiceSegment::Kind::Voiced, ms, f0, f0, 0.0, 5.5}};
    return voiceDescription;
}

VoiceAnalysis analyse(const SyntheticVoice& v) {
    return analyzeSignal(v.samples.data(), static_cast<long>(v.samples.size()), v.fs);
}

// Share of the non-fade voiced frames whose estimate lies within `limit` cents.
double shareWithin(const SyntheticVoice& v, const std::vector<double>& f0, double limit) {
    long n = 0, good = 0;
    for (size_t i = 0; i < v.f0.size() && i < f0.size(); ++i) {
        if (v.f0[i] <= 0.0 || v.transition[i]) continue;
        ++n;
        if (f0[i] > 0.0 && std::fabs(cents(f0[i], v.f0[i])) <= limit) ++good;
    }
    return n > 0 ? static_cast<double>(good) / n : 0.0;
}

// Voiced estimates more than a fifth away from a voiced truth (octave errors and worse).
long grossErrors(const SyntheticVoice& v, const std::vector<double>& f0) {
    long n = 0;
    for (size_t i = 0; i < v.f0.size() && i < f0.size(); ++i)
        if (v.f0[i] > 0.0 && f0[i] > 0.0 && std::fabs(cents(f0[i], v.f0[i])) > 700.0) ++n;
    return n;
}

TEST(F0Estimator, FollowsSteadyVowelsAcrossTheSingingRange) {
    for (double f0 : {70.0, 130.0, 220.0, 440.0, 880.0, 1150.0}) {
        SCOPED_TRACE(f0);
        const SyntheticVoice v = makeSyntheticVoice(steadyVowel(f0));
        const VoiceAnalysis a = analyse(v);
        EXPECT_GE(shareWithin(v, a.f0, 10.0), 0.95);
        EXPECT_EQ(grossErrors(v, a.f0), 0);
    }
}

TEST(F0Estimator, FollowsGlidesWithVibratoWithoutOctaveErrors) {
    VoiceDescription voiceDescription;
    voiceDescription.segments = {{VoiceSegment::Kind::Voiced, 700, 110, 700, 60, 6.0},
                     {VoiceSegment::Kind::Voiced, 500, 700, 180, 40, 5.0}};
    const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
    const VoiceAnalysis a = analyse(v);
    EXPECT_GE(shareWithin(v, a.f0, 10.0), 0.97);
    EXPECT_EQ(grossErrors(v, a.f0), 0);
}

TEST(F0Estimator, DoesNotDoubleAVoiceWhoseSecondHarmonicDominates) {
    // A first formant on the second harmonic and a weak fundamental.
    VoiceDescription voiceDescription = steadyVowel(150.0);
    voiceDescription.formants = {{300, 60}, {2300, 200}, {3000, 250}};
    const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
    const VoiceAnalysis a = analyse(v);
    EXPECT_GE(shareWithin(v, a.f0, 10.0), 0.95);
    EXPECT_EQ(grossErrors(v, a.f0), 0);
}

// RMS of the second difference of F0 (cents) over voiced frames at least 20 ms inside
// their voiced run: the frame-to-frame roughness a listener hears as a rough tone.
double roughnessCents(const std::vector<double>& f0) {
    double sum = 0.0;
    long n = 0;
    for (size_t i = 20; i + 20 < f0.size(); ++i) {
        bool inside = true;
        for (size_t k = i - 20; k <= i + 20 && inside; ++k) inside = f0[k] > 0.0;
        if (!inside) continue;
        const double d2 = 1200.0 * (std::log2(f0[i + 1]) - 2.0 * std::log2(f0[i]) + std::log2(f0[i - 1]));
        sum += d2 * d2;
        ++n;
    }
    return n > 0 ? std::sqrt(sum / n) : 1e9;
}

TEST(F0Estimator, SmoothFromFrameToFrameAndStillFollowsVibrato) {
    for (double f0 : {110.0, 330.0}) {
        SCOPED_TRACE(f0);
        VoiceDescription voiceDescription = steadyVowel(f0, 600.0);
        voiceDescription.segments[0].vibratoCents = 60.0;
        voiceDescription.hnrLowDb = 15.0;  // breathy, so the per-frame estimates are noisy
        const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
        const VoiceAnalysis a = analyse(v);
        EXPECT_LE(roughnessCents(a.f0), 1.0);
        EXPECT_GE(shareWithin(v, a.f0, 10.0), 0.95);
    }
}

TEST(F0Estimator, VoicingBurstTooShortForAVoiceIsUnvoiced) {
    VoiceDescription voiceDescription;
    voiceDescription.rampMs = 2.0;
    voiceDescription.segments = {{VoiceSegment::Kind::Silence, 100}, {VoiceSegment::Kind::Voiced, 20, 200, 200},
                          {VoiceSegment::Kind::Silence, 100}, {VoiceSegment::Kind::Voiced, 200, 200, 200},
                          {VoiceSegment::Kind::Silence, 100}};
    const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
    const VoiceAnalysis a = analyse(v);
    for (long i = 0; i < 180; ++i) EXPECT_EQ(a.f0[i], 0.0) << i;
    EXPECT_GE(shareWithin(v, a.f0, 10.0), 0.5);  // the long run stays voiced
}

TEST(F0Estimator, VoicingFollowsSilenceNoiseAndVoice) {
    VoiceDescription voiceDescription;
    voiceDescription.segments = {{VoiceSegment::Kind::Silence, 150}, {VoiceSegment::Kind::Noise, 200},
                     {VoiceSegment::Kind::Voiced, 300, 260, 260}, {VoiceSegment::Kind::Noise, 150},
                     {VoiceSegment::Kind::Silence, 100}};
    for (auto& s : voiceDescription.segments) s.vibratoCents = 0.0;
    const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
    const VoiceAnalysis a = analyse(v);
    ASSERT_EQ(a.f0.size(), v.f0.size());
    long errors = 0, frames = 0;
    for (size_t i = 0; i < v.f0.size(); ++i) {
        if (v.transition[i]) continue;
        ++frames;
        errors += (v.f0[i] > 0.0) != (a.f0[i] > 0.0);
    }
    EXPECT_LE(errors, frames * 3 / 100);
}

TEST(F0Estimator, VoicingStartsAtTheFirstCycleWithItsPitch) {
    // A voice starting after silence or after loud noise, low and high: voiced from within
    // 3 ms of its first cycle (it used to start 8-15 ms late, its first cycles rendered as
    // noise), and at its pitch (20 cents) from the first voiced frame on.
    using Kind = VoiceSegment::Kind;
    for (const double f0 : {110.0, 220.0, 400.0}) {
        for (const Kind before : {Kind::Silence, Kind::Noise}) {
            SCOPED_TRACE(testing::Message() << f0 << " Hz, after " << (before == Kind::Noise ? "noise" : "silence"));
            VoiceDescription voiceDescription;
            voiceDescription.segments = {{before, 150}, {Kind::Voiced, 300, f0, f0}, {Kind::Silence, 100}};
            for (auto& seg : voiceDescription.segments) seg.vibratoCents = 0.0;
            const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
            const VoiceAnalysis a = analyse(v);
            const long truth = std::find_if(v.f0.begin(), v.f0.end(), [](double f) { return f > 0.0; }) - v.f0.begin();
            const long first = std::find_if(a.f0.begin(), a.f0.end(), [](double f) { return f > 0.0; }) - a.f0.begin();
            EXPECT_NEAR(static_cast<double>(first), static_cast<double>(truth), 3.0);
            for (long i = first; i < first + 20 && i < static_cast<long>(a.f0.size()); ++i)
                ASSERT_NEAR(cents(a.f0[i], f0), 0.0, 20.0) << "frame " << i;
        }
    }
}

TEST(F0Estimator, FrameGridAndDegenerateInputs) {
    EXPECT_EQ(analysisFrameCount(44101, 44100.0, 1.0), 1001);
    EXPECT_EQ(analysisFrameCount(1, 44100.0, 1.0), 1);
    EXPECT_EQ(analysisFrameCount(0, 44100.0, 1.0), 0);
    EXPECT_TRUE(estimateF0(nullptr, 0, 44100.0).empty());
    const std::vector<double> one{0.5};
    EXPECT_EQ(estimateF0(one.data(), 1, 44100.0), std::vector<double>{0.0});
    const std::vector<double> zeros(4410, 0.0);
    const std::vector<double> f0 = estimateF0(zeros.data(), 4410, 44100.0);
    EXPECT_EQ(f0.size(), 100u);
    EXPECT_TRUE(std::all_of(f0.begin(), f0.end(), [](double f) { return f == 0.0; }));
}

// Mean and RMS of the dB error of an envelope row against `truth` over 100 Hz - 5 kHz.
template <class Truth>
std::pair<double, double> rowError(const VoiceAnalysis& a, long frame, Truth truth) {
    double sum = 0.0, sq = 0.0;
    long n = 0;
    for (long j = 0; j < a.spectrum.bins; ++j) {
        const double f = j * a.fs / a.fftl;
        if (f < 100.0 || f > 5000.0) continue;
        const double d = 20.0 * std::log10(a.spectrum.row(frame)[j] / truth(f));
        sum += d;
        sq += d * d;
        ++n;
    }
    return {sum / n, std::sqrt(sq / n)};
}

TEST(Envelope, MatchesTheKnownEnvelopeAtItsLevel) {
    for (double f0 : {110.0, 250.0, 500.0}) {
        SCOPED_TRACE(f0);
        VoiceDescription voiceDescription = steadyVowel(f0);
        voiceDescription.noiseInVoiced = false;
        const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
        const VoiceAnalysis a = analyse(v);
        double mean = 0.0, rms = 0.0;
        long n = 0;
        for (long i = 100; i < 300; i += 10, ++n) {
            const auto e = rowError(a, i, [&](double f) { return voiceEnvelope(voiceDescription, f); });
            mean += e.first;
            rms += e.second * e.second;
        }
        EXPECT_NEAR(mean / n, 0.0, 0.5);
        EXPECT_LT(std::sqrt(rms / n), 2.0);
    }
}

TEST(Envelope, WhiteNoiseGivesItsStandardDeviation) {
    // The level convention the synthesis relies on: noise of variance v has S = sqrt(v).
    std::mt19937 engine(7);
    std::normal_distribution<double> gauss(0.0, 0.05);
    std::vector<double> x(44100);
    for (double& s : x) s = gauss(engine);
    const std::vector<double> f0(analysisFrameCount(44100, 44100.0, 1.0), 0.0);
    const FrameMatrix voiceDescription = estimateEnvelope(x.data(), 44100, 44100.0, f0);
    double power = 0.0;
    long n = 0;
    for (long i = 50; i < voiceDescription.frames - 50; ++i)
        for (long j = 5; j < voiceDescription.bins - 5; ++j, ++n) power += voiceDescription.row(i)[j] * voiceDescription.row(i)[j];
    EXPECT_NEAR(10.0 * std::log10(power / n / (0.05 * 0.05)), 0.0, 0.5);
}

TEST(Aperiodicity, MatchesTheKnownNoiseShareBelow5kHz) {
    VoiceDescription voiceDescription = steadyVowel(200.0, 600.0);
    voiceDescription.segments[0].vibratoCents = 40.0;
    const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
    // The estimator itself, without the allowance for the synthesis' random phase.
    AnalysisOptions measured;
    measured.allowForPhaseNoise = false;
    const VoiceAnalysis a = analyzeSignal(v.samples.data(), static_cast<long>(v.samples.size()), v.fs, measured);
    for (double lo = 500.0; lo < 5000.0; lo += 1000.0) {
        SCOPED_TRACE(lo);
        double est = 0.0, truth = 0.0;
        long n = 0;
        for (long i = 50; i < 550; ++i) {
            for (long j = 0; j < a.ap.bins; ++j) {
                const double f = j * a.fs / a.fftl;
                if (f < lo || f >= lo + 1000.0) continue;
                est += a.ap.row(i)[j];
                truth += voiceAperiodicityDb(voiceDescription, f);
                ++n;
            }
        }
        EXPECT_NEAR(est / n, truth / n, 3.0);
    }
}

TEST(Aperiodicity, AllowsForTheNoiseOfTheRandomPhase) {
    // Written with the allowance, a voiced frame's aperiodicity a plus the share s the
    // random phase takes of the rest, a + (1 - a) s, gives back the measured share t where
    // t is above s (within 0.05 dB), the floor where it is not, and the bins well below
    // the corner are the measured ones (within 0.005 dB); unvoiced frames are unchanged.
    VoiceDescription voiceDescription = steadyVowel(200.0, 600.0);
    const SyntheticVoice v = makeSyntheticVoice(voiceDescription);
    AnalysisOptions measuredOptions;
    measuredOptions.allowForPhaseNoise = false;
    const long n = static_cast<long>(v.samples.size());
    const VoiceAnalysis measured = analyzeSignal(v.samples.data(), n, v.fs, measuredOptions);
    const VoiceAnalysis written = analyzeSignal(v.samples.data(), n, v.fs);
    const std::vector<double> share = randomPhaseNoiseShare(written.fftl, written.fs);
    long above = 0, floored = 0;
    for (long i = 0; i < written.ap.frames; ++i) {
        for (long j = 0; j < written.ap.bins; ++j) {
            const double m = measured.ap.row(i)[j], w = written.ap.row(i)[j];
            if (written.f0[i] <= 0.0) {
                ASSERT_EQ(w, m) << i << " " << j;
                continue;
            }
            if (j * written.fs / written.fftl < 2000.0) {
                ASSERT_NEAR(w, m, 0.005) << i << " " << j;
                continue;
            }
            const double t = std::pow(10.0, m / 10.0), a = std::pow(10.0, w / 10.0);
            if (t > share[j] * 1.01) {
                ASSERT_NEAR(10.0 * std::log10(a + (1.0 - a) * share[j]), m, 0.05) << i << " " << j;
                ++above;
            } else if (t < share[j]) {
                ASSERT_NEAR(w, AperiodicityOptions().floorDb, 1e-9) << i << " " << j;
                ++floored;
            }
        }
    }
    EXPECT_GT(above, 0);
    EXPECT_GT(floored, 0);
}

TEST(Aperiodicity, PeriodicVoiceIsLowAndNoiseIsZero) {
    VoiceDescription clean = steadyVowel(300.0);
    clean.noiseInVoiced = false;
    const SyntheticVoice v = makeSyntheticVoice(clean);
    const VoiceAnalysis a = analyse(v);
    for (long i = 50; i < 350; i += 25) {
        for (long j = 0; j < a.ap.bins; ++j) {
            if (j * a.fs / a.fftl > 5000.0) break;
            EXPECT_LT(a.ap.row(i)[j], -25.0) << "frame " << i << " bin " << j;
        }
    }

    VoiceDescription noise;
    noise.segments = {{VoiceSegment::Kind::Noise, 500}};
    const VoiceAnalysis n = analyse(makeSyntheticVoice(noise));
    double sum = 0.0;
    for (double d : n.ap.values) sum += d;
    EXPECT_GT(sum / n.ap.values.size(), -1.0);
}

// The highest mean aperiodicity from 0 to 1 kHz over frames [from, to).
double lowBandPeak(const VoiceAnalysis& a, long from, long to) {
    double peak = -1e9;
    for (long i = from; i < to; ++i) {
        double sum = 0.0;
        long n = 0;
        for (long j = 0; j * a.fs / a.fftl <= 1000.0; ++j, ++n) sum += a.ap.row(i)[j];
        peak = std::max(peak, sum / n);
    }
    return peak;
}

TEST(Aperiodicity, FastFormantChangeDoesNotReadAsNoise) {
    // A periodic voice whose formants jump from a nasal's to a vowel's at 200 ms (same
    // pulses on both sides, 3 ms cross-fade), as where a nasal opens into the vowel.
    VoiceDescription nasal = steadyVowel(220.0);
    nasal.segments[0].vibratoCents = 0.0;
    nasal.noiseInVoiced = false;
    nasal.formants = {{250, 60}, {2200, 200}, {2700, 250}};
    VoiceDescription vowel = nasal;
    vowel.formants = {{750, 90}, {1200, 110}, {2600, 200}};
    const SyntheticVoice a = makeSyntheticVoice(nasal), b = makeSyntheticVoice(vowel);
    std::vector<double> x(a.samples.size());
    const double splice = 0.2 * a.fs, fade = 0.003 * a.fs;
    for (size_t n = 0; n < x.size(); ++n) {
        const double w = std::max(0.0, std::min(1.0, (n - splice) / fade + 0.5));
        x[n] = (1.0 - w) * a.samples[n] + w * b.samples[n] * 0.5;
    }
    AnalysisOptions options;
    const VoiceAnalysis smooth = analyzeSignal(x.data(), static_cast<long>(x.size()), a.fs, options);
    EXPECT_LT(lowBandPeak(smooth, 150, 250), -20.0);
    // The fixture does provoke the blip: without the median it rises by over 10 dB.
    options.aperiodicity.medianFrames = 1;
    const VoiceAnalysis raw = analyzeSignal(x.data(), static_cast<long>(x.size()), a.fs, options);
    EXPECT_GT(lowBandPeak(raw, 150, 250), lowBandPeak(smooth, 150, 250) + 10.0);
}

TEST(Aperiodicity, VoicingOnsetReadsTheVoiceNotWhatPrecedesIt) {
    // A clean voice (-48 dB below 1 kHz) starting after silence or after a loud noise, at
    // low and high pitch: a window reaching back across the onset read its first 40 ms
    // at about -16 dB.
    using Kind = VoiceSegment::Kind;
    for (const double f0 : {110.0, 220.0}) {
        for (const Kind before : {Kind::Silence, Kind::Noise}) {
            SCOPED_TRACE(testing::Message() << f0 << " Hz, after " << (before == Kind::Noise ? "noise" : "silence"));
            VoiceDescription voiceDescription;
            voiceDescription.hnrLowDb = 50.0;
            voiceDescription.hnrHighDb = 30.0;
            voiceDescription.segments = {{before, 150}, {Kind::Voiced, 400, f0, f0}, {Kind::Silence, 100}};
            const VoiceAnalysis a = analyse(makeSyntheticVoice(voiceDescription));
            const long first = std::find_if(a.f0.begin(), a.f0.end(), [](double f) { return f > 0.0; }) - a.f0.begin();
            ASSERT_LT(first, 200);
            EXPECT_LT(lowBandPeak(a, first, first + 40), -35.0);
        }
    }
}

TEST(Aperiodicity, SustainedVowelReadsItsOwnNoiseBelow1kHz) {
    // Noise shares below 1 kHz of about -48, -30 and -20 dB read within 3 dB, at low and
    // high pitch, steady and in a fast vibrato (which the F0 contour follows to about a
    // cent): a clean voice meets no floor of the estimator, and the drift the harmonic fit
    // allows does not swallow real noise.
    const struct {
        double f0, vibratoCents, hnrDb;
    } cases[] = {{110.0, 0.0, 50.0},  {110.0, 50.0, 50.0}, {220.0, 0.0, 50.0}, {220.0, 50.0, 50.0},
                 {110.0, 50.0, 32.0}, {220.0, 0.0, 32.0},  {110.0, 0.0, 22.0}, {220.0, 50.0, 22.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f0 << " Hz, vibrato " << c.vibratoCents << ", HNR " << c.hnrDb);
        VoiceDescription voiceDescription = steadyVowel(c.f0, 600.0);
        voiceDescription.segments[0].vibratoCents = c.vibratoCents;
        voiceDescription.hnrLowDb = c.hnrDb;
        voiceDescription.hnrHighDb = c.hnrDb - 20.0;
        const VoiceAnalysis a = analyse(makeSyntheticVoice(voiceDescription));
        double sum = 0.0, truth = 0.0;
        long n = 0;
        for (long i = 50; i < 550; ++i) {
            for (long j = 0; j * a.fs / a.fftl <= 1000.0; ++j, ++n) {
                sum += a.ap.row(i)[j];
                truth += voiceAperiodicityDb(voiceDescription, j * a.fs / a.fftl);
            }
        }
        EXPECT_NEAR(sum / n, truth / n, 3.0);
    }
}

TEST(AnalysisFile, HoldsTheThreeChunksAtOneMillisecond) {
    const SyntheticVoice v = makeSyntheticVoice(steadyVowel(220.0, 50.0));
    const VoiceAnalysis a = analyse(v);
    for (int bits : {64, 33}) {
        const stf::File file = makeAnalysisFile(a, bits);
        EXPECT_EQ(file.samplingFrequency, 44100);
        ASSERT_EQ(file.chunks.size(), 3u);
        const char* ids[] = {stf::kF0Id, stf::kAperiodicityId, stf::kSpectrogramId};
        const int32_t orders[] = {1, 513, 513};
        for (int c = 0; c < 3; ++c) {
            const stf::DataChunk& d = file.chunks[c].data;
            EXPECT_EQ(d.id, ids[c]);
            EXPECT_EQ(d.shiftMs, 1.0);
            EXPECT_EQ(d.fftl, 1024);
            EXPECT_EQ(d.bits, bits);
            EXPECT_EQ(d.frames, static_cast<int32_t>(a.f0.size()));
            EXPECT_EQ(d.order, orders[c]);
            EXPECT_EQ(d.values.size(), static_cast<size_t>(d.frames) * d.order);
        }
        // Moving the matrices out gives the same file and keeps F0.
        VoiceAnalysis moved = a;
        const stf::File taken = takeAnalysisFile(moved, bits);
        EXPECT_EQ(stf::encode(taken), stf::encode(file));
        EXPECT_TRUE(moved.ap.values.empty() && moved.spectrum.values.empty());
        EXPECT_EQ(moved.f0, a.f0);
    }
}

// Every frame is computed on its own, so the analysis file holds the same bytes whatever
// number of threads the frames were spread over.
TEST(AnalysisFile, SameBytesAtEveryThreadCount) {
    VoiceDescription description;
    using K = VoiceSegment::Kind;
    description.segments = {{K::Silence, 60},          {K::Noise, 80},
                     {K::Voiced, 500, 180, 260, 50.0, 5.5}, {K::Silence, 40},
                     {K::Voiced, 400, 110, 100}, {K::Noise, 60}};
    const SyntheticVoice v = makeSyntheticVoice(description);
    auto bytesAt = [&](const char* threads) {
        setenv("KOE_THREADS", threads, 1);
        VoiceAnalysis a = analyse(v);
        return stf::encode(takeAnalysisFile(a));
    };
    const std::vector<uint8_t> one = bytesAt("1");
    for (const char* threads : {"2", "4", "7"}) EXPECT_TRUE(bytesAt(threads) == one) << threads << " threads";
    unsetenv("KOE_THREADS");
}

}  // namespace
