// Quality and speed of the analysis on synthetic sung vowels whose truth is known, and of
// an analysis-resynthesis round trip. Prints one figure per line.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "analyze/analysis.h"
#include "analyze/recording.h"
#include "analyze/resynthesis.h"
#include "analyze/synthetic_voice.h"
#include "analyze/voicebank_run.h"
#include "signal/random.h"

using namespace analysis;

namespace {

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

VoiceSpec glideSpec() {
    VoiceSpec voiceSpec;
    voiceSpec.segments = {
        {VoiceSegment::Kind::Silence, 100, 0, 0, 0, 0},
        {VoiceSegment::Kind::Voiced, 1500, 100, 800, 50, 5.5},
        {VoiceSegment::Kind::Noise, 150, 0, 0, 0, 0},
        {VoiceSegment::Kind::Voiced, 1200, 800, 150, 60, 5.0},
        {VoiceSegment::Kind::Silence, 100, 0, 0, 0, 0},
    };
    return voiceSpec;
}

struct F0Score {
    double within10 = 0, voicingErrors = 0, medianCents = 0;
    long voiced = 0, frames = 0;
};

F0Score scoreF0(const SyntheticVoice& v, const std::vector<double>& f0) {
    F0Score s;
    long good = 0, errors = 0;
    std::vector<double> abs;
    const long n = std::min<long>(v.f0.size(), f0.size());
    for (long i = 0; i < n; ++i) {
        const bool truth = v.f0[i] > 0.0, est = f0[i] > 0.0;
        ++s.frames;
        if (truth != est && !v.transition[i]) ++errors;
        if (!truth || v.transition[i]) continue;
        ++s.voiced;
        if (!est) continue;
        const double c = std::fabs(cents(f0[i], v.f0[i]));
        abs.push_back(c);
        if (c <= 10.0) ++good;
    }
    std::sort(abs.begin(), abs.end());
    s.within10 = s.voiced > 0 ? 100.0 * good / s.voiced : 0.0;
    s.voicingErrors = s.frames > 0 ? 100.0 * errors / s.frames : 0.0;
    s.medianCents = abs.empty() ? 0.0 : abs[abs.size() / 2];
    return s;
}

struct Error {
    double mean, rms;
};

// dB error of the envelope between 100 Hz and 5 kHz over the frames that the truth and
// the analysis both take as voiced (or both as unvoiced, silence left out).
Error envelopeError(const VoiceSpec& voiceSpec, const SyntheticVoice& v, const VoiceAnalysis& a, bool voiced) {
    double sum = 0.0, total = 0.0;
    long count = 0;
    for (long i = 0; i < a.spectrum.frames && i < static_cast<long>(v.f0.size()); ++i) {
        if (v.transition[i]) continue;
        if (voiced != (v.f0[i] > 0.0) || voiced != (a.f0[i] > 0.0)) continue;
        if (!voiced && v.samples[std::min<long>(v.samples.size() - 1, std::lround(i * a.fs / 1000.0))] == 0.0)
            continue;  // silence
        for (long j = 0; j < a.spectrum.bins; ++j) {
            const double f = j * a.fs / a.fftl;
            if (f < 100.0 || f > 5000.0) continue;
            const double truth = voiced ? voiceTotalEnvelope(voiceSpec, f) : voiceEnvelope(voiceSpec, f);
            const double d = 20.0 * std::log10(a.spectrum.row(i)[j] / truth);
            sum += d * d;
            total += d;
            ++count;
        }
    }
    if (count == 0) return {0.0, 0.0};
    return {total / count, std::sqrt(sum / count)};
}

// Per band: the mean over voiced frames of the band's mean aperiodicity (dB), and the truth.
void aperiodicityBands(const VoiceSpec& voiceSpec, const SyntheticVoice& v, const VoiceAnalysis& a) {
    const double edges[] = {100, 1000, 2000, 3000, 4000, 5000};
    double worst = 0.0;
    for (int b = 0; b < 5; ++b) {
        double est = 0.0, truth = 0.0, sq = 0.0;
        long frames = 0;
        for (long i = 0; i < a.ap.frames && i < static_cast<long>(v.f0.size()); ++i) {
            if (v.transition[i] || v.f0[i] <= 0.0 || a.f0[i] <= 0.0) continue;
            double e = 0.0, t = 0.0;
            long n = 0;
            for (long j = 0; j < a.ap.bins; ++j) {
                const double f = j * a.fs / a.fftl;
                if (f < edges[b] || f >= edges[b + 1]) continue;
                e += a.ap.row(i)[j];
                t += voiceAperiodicityDb(voiceSpec, f);
                ++n;
            }
            e /= n;
            t /= n;
            est += e;
            truth += t;
            sq += (e - t) * (e - t);
            ++frames;
        }
        est /= frames;
        truth /= frames;
        worst = std::max(worst, std::fabs(est - truth));
        std::printf("aperiodicity %4.0f-%4.0f Hz: mean %.2f dB, truth %.2f dB, error %+.2f dB, frame RMS %.2f dB\n",
                    edges[b], edges[b + 1], est, truth, est - truth, std::sqrt(sq / frames));
    }
    std::printf("aperiodicity worst band error below 5 kHz: %.2f dB (target <= 3)\n", worst);
}

// Log-spectral distance (dB RMS, 100 Hz - 5 kHz) between two analyses' envelopes over
// frames voiced in both.
double logSpectralDistance(const VoiceAnalysis& a, const VoiceAnalysis& b) {
    double sum = 0.0;
    long count = 0;
    const long frames = std::min(a.spectrum.frames, b.spectrum.frames);
    for (long i = 0; i < frames; ++i) {
        if (a.f0[i] <= 0.0 || b.f0[i] <= 0.0) continue;
        for (long j = 0; j < a.spectrum.bins; ++j) {
            const double f = j * a.fs / a.fftl;
            if (f < 100.0 || f > 5000.0) continue;
            const double d = 20.0 * std::log10(b.spectrum.row(i)[j] / a.spectrum.row(i)[j]);
            sum += d * d;
            ++count;
        }
    }
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

}  // namespace

int main() {
    randomSeed(1);
    const VoiceSpec voiceSpec = glideSpec();
    const SyntheticVoice voice = makeSyntheticVoice(voiceSpec);
    const double seconds = voice.samples.size() / voice.fs;

    // Speed: best of three runs.
    VoiceAnalysis a;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        a = analyzeSignal(voice.samples.data(), static_cast<long>(voice.samples.size()), voice.fs);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, dt);
    }
    std::printf("analysis speed: %.4f s of compute per second of recording (%.1f x real time; target <= 0.1)\n",
                best / seconds, seconds / best);

    const F0Score f = scoreF0(voice, a.f0);
    std::printf("F0 within 10 cents: %.2f %% of %ld voiced frames (target >= 97), median error %.2f cents\n",
                f.within10, f.voiced, f.medianCents);
    std::printf("voicing errors: %.2f %% of %ld frames (target <= 3)\n", f.voicingErrors, f.frames);
    const Error ev = envelopeError(voiceSpec, voice, a, true), en = envelopeError(voiceSpec, voice, a, false);
    std::printf("envelope error 100 Hz - 5 kHz, voiced: RMS %.2f dB (target <= 2), mean %+.2f dB\n", ev.rms, ev.mean);
    std::printf("envelope error 100 Hz - 5 kHz, noise: RMS %.2f dB, mean %+.2f dB\n", en.rms, en.mean);
    aperiodicityBands(voiceSpec, voice, a);

    // Pure noise: every frame should be unvoiced or fully aperiodic.
    VoiceSpec noiseSpec;
    noiseSpec.segments = {{VoiceSegment::Kind::Noise, 1000, 0, 0, 0, 0}};
    const SyntheticVoice noise = makeSyntheticVoice(noiseSpec);
    const VoiceAnalysis na = analyzeSignal(noise.samples.data(), static_cast<long>(noise.samples.size()), noise.fs);
    double apSum = 0.0;
    long voicedNoise = 0;
    for (long i = 0; i < na.ap.frames; ++i) {
        if (na.f0[i] > 0.0) ++voicedNoise;
        for (long j = 0; j < na.ap.bins; ++j) apSum += na.ap.row(i)[j];
    }
    std::printf("pure noise: mean aperiodicity %.2f dB, %ld of %ld frames voiced\n",
                apSum / (na.ap.frames * na.ap.bins), voicedNoise, na.ap.frames);

    // Round trip: analyse, resynthesise, analyse the resynthesis.
    const std::vector<double> y = resynthesize(a);
    const VoiceAnalysis b = analyzeSignal(y.data(), static_cast<long>(y.size()), a.fs);
    std::vector<double> cs;
    long both = 0, within = 0;
    for (long i = 0; i < std::min<long>(a.f0.size(), b.f0.size()); ++i) {
        if (a.f0[i] <= 0.0 || b.f0[i] <= 0.0) continue;
        ++both;
        const double c = std::fabs(cents(b.f0[i], a.f0[i]));
        cs.push_back(c);
        if (c <= 10.0) ++within;
    }
    std::sort(cs.begin(), cs.end());
    std::printf("resynthesis: log-spectral distance %.2f dB (100 Hz - 5 kHz, voiced frames)\n", logSpectralDistance(a, b));
    std::printf("resynthesis: F0 against the analysis: median %.2f cents, %.2f %% within 10 cents, of %ld frames\n",
                cs.empty() ? 0.0 : cs[cs.size() / 2], both > 0 ? 100.0 * within / both : 0.0, both);
    double pa = 0.0, pb = 0.0;
    for (double s : voice.samples) pa += s * s;
    for (double s : y) pb += s * s;
    std::printf("resynthesis: level %.2f dB against the recording\n", 10.0 * std::log10(pb / pa));

    // The same round trip on the example voicebank's recordings (written at build time),
    // which hold consonants, onsets and releases.
    const std::string bank = std::string(KOE_BINARY_DIR) + "/examples/recordings";
    std::ifstream oto(bank + "/oto.ini", std::ios::binary);
    if (!oto) {
        std::printf("example recordings: none in %s\n", bank.c_str());
        return 0;
    }
    std::ostringstream text;
    text << oto.rdbuf();
    double lsd = 0.0, level = 0.0, recorded = 0.0, compute = 0.0;
    std::vector<double> all;
    long files = 0, frames = 0, within10 = 0;
    for (const std::string& name : otoSampleNames(text.str())) {
        Recording rec;
        std::string error;
        if (!readRecording(bank + "/" + name + ".wav", kAnalysisRate, &rec, &error)) continue;
        const auto t0 = std::chrono::steady_clock::now();
        const VoiceAnalysis ra = analyzeSignal(rec.samples.data(), static_cast<long>(rec.samples.size()), rec.fs);
        compute += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        recorded += rec.samples.size() / rec.fs;
        const std::vector<double> ry = resynthesize(ra);
        const VoiceAnalysis rb = analyzeSignal(ry.data(), static_cast<long>(ry.size()), ra.fs);
        lsd += logSpectralDistance(ra, rb);
        double e0 = 0.0, e1 = 0.0;
        for (double s : rec.samples) e0 += s * s;
        for (double s : ry) e1 += s * s;
        level += 10.0 * std::log10(e1 / e0);
        for (size_t i = 0; i < std::min(ra.f0.size(), rb.f0.size()); ++i) {
            if (ra.f0[i] <= 0.0 || rb.f0[i] <= 0.0) continue;
            const double c = std::fabs(cents(rb.f0[i], ra.f0[i]));
            all.push_back(c);
            ++frames;
            if (c <= 10.0) ++within10;
        }
        ++files;
    }
    if (files == 0) return 0;
    std::sort(all.begin(), all.end());
    std::printf("example recordings (%ld files, %.1f s): analysis speed %.4f s per second\n", files, recorded,
                compute / recorded);
    std::printf("example recordings: resynthesis log-spectral distance %.2f dB, level %+.2f dB (means over files)\n",
                lsd / files, level / files);
    std::printf("example recordings: resynthesis F0 against the analysis: median %.2f cents, %.2f %% within 10 cents\n",
                all[all.size() / 2], 100.0 * within10 / frames);
    return 0;
}
