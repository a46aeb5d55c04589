// Quality and speed of the analysis on synthetic sung vowels whose truth is known, of an
// analysis-resynthesis round trip, and on the real-voice test set of bench/voices
// (MANIFEST.md). Prints one figure per line.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "analyze/analysis.h"
#include "analyze/recording.h"
#include "analyze/resynthesis.h"
#include "analyze/synthetic_voice.h"
#include "analyze/voicebank_run.h"
#include "signal/random.h"
#include "stf/stf_writer.h"
#include "voice_measures.h"

using namespace analysis;

namespace {

double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

VoiceDescription glideVoice() {
    VoiceDescription voiceDescription;
    voiceDescription.segments = {
        {VoiceSegment::Kind::Silence, 100, 0, 0, 0, 0},
        {VoiceSegment::Kind::Voiced, 1500, 100, 800, 50, 5.5},
        {VoiceSegment::Kind::Noise, 150, 0, 0, 0, 0},
        {VoiceSegment::Kind::Voiced, 1200, 800, 150, 60, 5.0},
        {VoiceSegment::Kind::Silence, 100, 0, 0, 0, 0},
    };
    return voiceDescription;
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
Error envelopeError(const VoiceDescription& voiceDescription, const SyntheticVoice& v, const VoiceAnalysis& a, bool voiced) {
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
            const double truth = voiced ? voiceTotalEnvelope(voiceDescription, f) : voiceEnvelope(voiceDescription, f);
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
void aperiodicityBands(const VoiceDescription& voiceDescription, const SyntheticVoice& v, const VoiceAnalysis& a) {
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
                t += voiceAperiodicityDb(voiceDescription, f);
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


// Mean aperiodicity (dB) of frame i over the bins from loHz to hiHz (0 Hz to 1 kHz).
double lowBandAperiodicity(const VoiceAnalysis& a, long i, double loHz = 0.0, double hiHz = 1000.0) {
    double sum = 0.0;
    long n = 0;
    for (long j = std::lround(std::ceil(loHz * a.fftl / a.fs)); j * a.fs / a.fftl <= hiHz; ++j, ++n)
        sum += a.ap.row(i)[j];
    return sum / n;
}

// The share of noise power (dB) that the resynthesis of frame i gets from loHz to hiHz:
// the aperiodicity as a power ratio, weighted by the envelope's power.
double lowBandNoiseShare(const VoiceAnalysis& a, long i, double loHz = 0.0, double hiHz = 1000.0) {
    double noise = 0.0, total = 0.0;
    for (long j = std::lround(std::ceil(loHz * a.fftl / a.fs)); j * a.fs / a.fftl <= hiHz; ++j) {
        const double p = a.spectrum.row(i)[j] * a.spectrum.row(i)[j];
        noise += p * std::min(1.0, std::pow(10.0, a.ap.row(i)[j] / 10.0));
        total += p;
    }
    return total > 0.0 ? 10.0 * std::log10(std::max(1e-30, noise / total)) : 0.0;
}

// Sustained vowels of known noise (harmonic-to-noise ratio 50, 32 or 22 dB at 0 Hz, 20 dB
// less at 5 kHz: noise shares of about -48, -30 and -20 dB below 1 kHz), steady and with a
// vibrato of +-50 cents: the aperiodicity below 1 kHz must read the noise that is there,
// as low as the voice is clean and no lower.
void knownNoiseVowels() {
    for (const double hnr : {50.0, 32.0, 22.0}) {
        for (const double f0 : {110.0, 220.0}) {
            for (const double vibrato : {0.0, 50.0}) {
                VoiceDescription voice;
                voice.hnrLowDb = hnr;
                voice.hnrHighDb = hnr - 20.0;
                voice.segments = {{VoiceSegment::Kind::Silence, 100, 0, 0, 0, 0},
                                  {VoiceSegment::Kind::Voiced, 1500, f0, f0, vibrato, 5.5},
                                  {VoiceSegment::Kind::Silence, 100, 0, 0, 0, 0}};
                const SyntheticVoice v = makeSyntheticVoice(voice);
                const VoiceAnalysis a = analyzeSignal(v.samples.data(), static_cast<long>(v.samples.size()), v.fs);
                double sum = 0.0;
                long count = 0;
                forEachVoicedRun(a.f0, [&](long first, long last) {
                    for (long i = first + 50; i <= last - 50; ++i, ++count) sum += lowBandAperiodicity(a, i);
                });
                double truth = 0.0;
                long bins = 0;
                for (long j = 0; j * a.fs / a.fftl <= 1000.0; ++j, ++bins)
                    truth += voiceAperiodicityDb(voice, j * a.fs / a.fftl);
                std::printf("vowel of known noise at %.0f Hz, %s: aperiodicity below 1 kHz %.1f dB, truth %.1f dB%s\n", f0,
                            vibrato > 0.0 ? "vibrato +-50 cents" : "steady", count > 0 ? sum / count : 0.0,
                            truth / bins, hnr >= 50.0 ? " (target <= -40)" : "");
            }
        }
    }
}

// The level (dB) of the recording x over the 10 ms around each analysis frame.
std::vector<double> frameLevelsDb(const VoiceAnalysis& a, const std::vector<double>& x) {
    const long frames = static_cast<long>(a.f0.size());
    const long perFrame = std::lround(a.fs * a.frameShiftMs / 1000.0);
    std::vector<double> levelDb(frames);
    for (long i = 0; i < frames; ++i) {
        double e = 1e-20;
        for (long k = (i - 5) * perFrame; k < (i + 5) * perFrame; ++k)
            if (k >= 0 && k < static_cast<long>(x.size())) e += x[k] * x[k];
        levelDb[i] = 10.0 * std::log10(e);
    }
    return levelDb;
}

// The noisiest 10 ms below 1 kHz (dB; the mean of ten frames) within 30 ms of a nasal
// opening into the vowel, found as the voiced frame where the level rises fastest (over
// 20 ms): the rough patch a consonant-vowel change can get. -inf without such a frame.
// *start is the first frame of that 10 ms (-1 without one).
double transitionAperiodicity(const VoiceAnalysis& a, const std::vector<double>& x, long* start) {
    const long frames = static_cast<long>(a.f0.size());
    const std::vector<double> levelDb = frameLevelsDb(a, x);
    long at = -1;
    double rise = 0.0;
    for (long i = 10; i + 10 < frames; ++i)
        if (a.f0[i - 10] > 0.0 && a.f0[i] > 0.0 && a.f0[i + 10] > 0.0 && levelDb[i + 10] - levelDb[i - 10] > rise) {
            rise = levelDb[i + 10] - levelDb[i - 10];
            at = i;
        }
    double peak = -std::numeric_limits<double>::infinity();
    *start = -1;
    for (long i = std::max(0L, at - 30); at >= 0 && i + 10 <= std::min(frames, at + 30); ++i) {
        double sum = 0.0;
        bool voiced = true;
        for (long k = i; k < i + 10; ++k) {
            sum += lowBandAperiodicity(a, k);
            voiced = voiced && a.f0[k] > 0.0;
        }
        if (voiced && sum / 10.0 > peak) {
            peak = sum / 10.0;
            *start = i;
        }
    }
    return peak;
}

// A running sum of noise figures in dB.
struct NoiseSum {
    double sum = 0.0;
    long count = 0;
};

// Adds the recording's own noise at those of `frames` where the reference F0 `ref` has a
// period (with the periods' jitter counted as noise when `jitter` is false).
void addPeriodNoise(const voice_measures::PeriodNoise& noise, const std::vector<double>& ref,
                    const std::vector<long>& frames, NoiseSum* out, bool jitter = true) {
    for (const long i : frames) {
        if (i < 0 || i >= static_cast<long>(ref.size()) || ref[i] <= 0.0) continue;
        const double dB = noise.shareDb(i, ref[i], jitter);
        if (!std::isfinite(dB)) continue;
        out->sum += dB;
        ++out->count;
    }
}

double mean(const NoiseSum& s) { return s.count > 0 ? s.sum / s.count : 0.0; }

// The steady frames of a vowel: those of its voiced runs at least 20 ms from either end,
// within 10 dB of the recording's loudest 10 ms (a spoken vowel's fall into a creak, or
// its fading end, is no sustained vowel).
std::vector<long> steadyFrames(const VoiceAnalysis& a, const std::vector<double>& x) {
    const std::vector<double> levelDb = frameLevelsDb(a, x);
    const double loudest = *std::max_element(levelDb.begin(), levelDb.end());
    std::vector<long> frames;
    analysis::forEachVoicedRun(a.f0, [&](long first, long last) {
        for (long i = first + 20; i <= last - 20; ++i)
            if (levelDb[i] >= loudest - 10.0) frames.push_back(i);
    });
    return frames;
}

// One line of the test set's manifest.
struct VoiceFile {
    std::string file, kind, voice;
    double loHz = 0, hiHz = 0;
};

std::vector<VoiceFile> readManifest(const std::string& path) {
    std::vector<VoiceFile> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream ss(line.substr(1));
        std::string cell;
        while (std::getline(ss, cell, '|')) {
            const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        if (cells.size() < 4 || cells[0].size() < 5) continue;
        const std::string suffix = cells[0].substr(cells[0].size() - 4);
        if (suffix != ".ogg" && suffix != ".wav") continue;
        VoiceFile v{cells[0], cells[1], cells[2]};
        if (std::sscanf(cells[3].c_str(), "%lf-%lf", &v.loHz, &v.hiHz) != 2) continue;
        out.push_back(v);
    }
    return out;
}

long procStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

struct Cost {
    double seconds = 0.0;    // analysis and writing the file
    double cpuSeconds = 0.0; // the same in processor time, which a loaded machine changes less
    double peakMb = 0.0;     // memory the run added to the process at its peak
    double outputMb = 0.0;   // size of the file written
};

// `bench_analyze cost RECORDING`: analyses and writes one recording in this fresh process
// and prints the seconds, the memory added at the peak (kB), the file's size (bytes) and the
// processor seconds.
int costMain(const std::string& path) {
    Recording rec;
    std::string error;
    if (!readRecording(path, kAnalysisRate, &rec, &error)) return 1;
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // restarts the peak at the current size
    const long before = procStatusKb("VmRSS:");
    const std::string out = "/tmp/koe-bench-analyze-" + std::to_string(getpid()) + ".stf";
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    {
        VoiceAnalysis a = analyzeSignal(rec.samples.data(), static_cast<long>(rec.samples.size()), rec.fs);
        if (!stf::write(takeAnalysisFile(a), out)) return 1;
    }
    const double cpuSeconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak = procStatusKb("VmHWM:") - before;
    std::ifstream f(out, std::ios::binary | std::ios::ate);
    const long long size = static_cast<long long>(f.tellg());
    std::remove(out.c_str());
    std::printf("%.6f %ld %lld %.6f\n", seconds, peak, size, cpuSeconds);
    return 0;
}

// The cost of one recording, measured in a process of its own so that the peak is its own
// (the fastest of three runs).
Cost measureCostOnce(const std::string& path) {
    Cost cost;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return cost;
    exe[n] = '\0';
    std::string command = "'";
    command += exe;
    command += "' cost '";
    command += path;
    command += "'";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return cost;
    double seconds = 0.0;
    long peakKb = 0;
    long long bytes = 0;
    double cpuSeconds = 0.0;
    if (std::fscanf(p, "%lf %ld %lld %lf", &seconds, &peakKb, &bytes, &cpuSeconds) == 4) {
        cost.seconds = seconds;
        cost.cpuSeconds = cpuSeconds;
        cost.peakMb = peakKb / 1024.0;
        cost.outputMb = bytes / (1024.0 * 1024.0);
    }
    pclose(p);
    return cost;
}

Cost measureCost(const std::string& path) {
    Cost best = measureCostOnce(path);
    for (int run = 1; run < 3; ++run) {
        const Cost c = measureCostOnce(path);
        const double cpu = std::min(best.cpuSeconds > 0.0 ? best.cpuSeconds : c.cpuSeconds, c.cpuSeconds);
        if (c.seconds > 0.0 && (best.seconds <= 0.0 || c.seconds < best.seconds)) best = c;
        best.cpuSeconds = cpu;
    }
    return best;
}

// Figures summed over one part of the real-voice set.
struct SetTotals {
    double mcd = 0, rough = 0, ap = 0, share = 0, noise = 0, jitterNoise = 0, resynthNoise = 0, seconds = 0,
           compute = 0, processor = 0, worstMemory = 0;
    double worstPeak = -std::numeric_limits<double>::infinity();
    long files = 0, vowels = 0, syllables = 0, gross = 0, octave = 0, compared = 0;
    // The vowels' aperiodicity (mean of dB, share of power) and own noise (jitter left out
    // and counted) in two bands.
    NoiseSum bandAp[2], bandShare[2], bandNoise[2], bandJitterNoise[2];
    // The same below 1 kHz over each vowel's cleanest 50 ms.
    NoiseSum cleanestAp, cleanestShare, cleanestNoise, cleanestJitterNoise;
};

constexpr double kBandEdgesHz[] = {0.0, 500.0, 1000.0};

void printTotals(const SetTotals& t, const char* name) {
    if (t.files == 0) return;
    std::printf("%s: mel-cepstral distortion of the resynthesis %.2f dB, mean of %ld (target <= 2.4)\n", name,
                t.mcd / t.files, t.files);
    std::printf("%s: gross F0 errors (> 50 cents from the reference) %ld of %ld frames, octave errors %ld "
                "(target 0)\n", name, t.gross, t.compared, t.octave);
    if (t.vowels > 0) {
        std::printf("%s: F0 roughness on steady vowels %.2f cents RMS second difference, mean of %ld "
                    "(target <= 1)\n", name, t.rough / t.vowels, t.vowels);
        std::printf("%s: aperiodicity below 1 kHz on steady vowels %.1f dB, mean of %ld (target <= -40); "
                    "as the share of noise power there that the resynthesis gets %.1f dB, against the recordings' own "
                    "noise from period differences %.1f dB, %.1f dB with their jitter counted as noise (the "
                    "resynthesis by the first measure %.1f dB)\n",
                    name, t.ap / t.vowels, t.vowels, t.share / t.vowels, t.noise / t.vowels, t.jitterNoise / t.vowels,
                    t.resynthNoise / t.vowels);
        for (int b = 0; b < 2; ++b)
            std::printf("%s: steady vowels %4.0f-%4.0f Hz: aperiodicity %.1f dB, share of noise power %.1f dB, own "
                        "noise from period differences %.1f dB, with jitter %.1f dB (means over frames)\n", name,
                        kBandEdgesHz[b], kBandEdgesHz[b + 1], mean(t.bandAp[b]), mean(t.bandShare[b]),
                        mean(t.bandNoise[b]), mean(t.bandJitterNoise[b]));
        std::printf("%s: cleanest 50 ms of each steady vowel (by period differences) below 1 kHz: aperiodicity "
                    "%.1f dB, share of noise power %.1f dB, own noise from period differences %.1f dB, with jitter "
                    "%.1f dB (means over vowels)\n", name, mean(t.cleanestAp), mean(t.cleanestShare),
                    mean(t.cleanestNoise), mean(t.cleanestJitterNoise));
    }
    if (t.syllables > 0)
        std::printf("%s: noisiest 10 ms below 1 kHz at a consonant-vowel change, worst of the syllables "
                    "%.1f dB (%.0f %% noise)\n", name, t.worstPeak, 100.0 * std::pow(10.0, t.worstPeak / 20.0));
    std::printf("%s: analysis and writing %.4f s per second of recording, %.4f s of processor time (%.1f s; "
                "target <= 0.05); peak memory up to %.2f x the output file (target <= 3)\n",
                name, t.compute / t.seconds, t.processor / t.seconds, t.seconds, t.worstMemory);
}

// Figures of one recording for koe's own synthesis: the distortion by the cross-project
// definition, the harmonics-to-noise ratio by band of the recording and of its
// resynthesis (NaN where the band lies above the file's own Nyquist frequency or no frame
// is steady), and how late voicing starts at each onset (ms).
struct SynthesisFigures {
    double mcd = 0.0;
    double hnrOriginal[voice_measures::HarmonicNoise::kBands], hnrResynth[voice_measures::HarmonicNoise::kBands];
    std::vector<double> lateMs;
};

// The harmonics-to-noise ratio by band of x, mean of dB over the frames `frames` (ms)
// at the reference F0 `ref`.
void harmonicNoiseBands(const std::vector<double>& x, double fs, double sourceRate, const std::vector<double>& ref,
                        const std::vector<long>& frames, double* out) {
    voice_measures::HarmonicNoiseMeter meter(x, fs);
    double sum[voice_measures::HarmonicNoise::kBands] = {0, 0, 0, 0};
    long count = 0;
    for (const long i : frames) {
        const voice_measures::HarmonicNoise h = meter.at(std::lround(i * fs / 1000.0), ref[i]);
        if (!h.ok) continue;
        for (int b = 0; b < voice_measures::HarmonicNoise::kBands; ++b) sum[b] += h.db[b];
        ++count;
    }
    for (int b = 0; b < voice_measures::HarmonicNoise::kBands; ++b)
        out[b] = count == 0 || voice_measures::HarmonicNoise::kEdgesHz[b + 1] > 0.5 * sourceRate + 1.0
                     ? std::numeric_limits<double>::quiet_NaN()
                     : sum[b] / count;
}

// The frames (ms, every 20 ms) where the harmonics-to-noise ratio is measured: the
// reference F0 voiced there and at nine in ten of its frames within 5 ms more than half
// the 8-period window either side (the reference misses a frame of a real vowel here and
// there), and the level within 10 dB of the recording's loudest 10 ms.
std::vector<long> hnrFrames(const VoiceAnalysis& a, const std::vector<double>& x, const std::vector<double>& ref) {
    const std::vector<double> levelDb = frameLevelsDb(a, x);
    const double loudest = *std::max_element(levelDb.begin(), levelDb.end());
    std::vector<long> frames;
    const long n = std::min<long>(ref.size(), levelDb.size());
    for (long i = 0; i < n; i += 20) {
        if (ref[i] <= 0.0 || levelDb[i] < loudest - 10.0) continue;
        const long half = std::lround(4000.0 / ref[i]) + 5;
        if (i - half < 0 || i + half >= n) continue;
        long voiced = 0, all = 0;
        for (long k = i - half + (5 - (i - half) % 5) % 5; k <= i + half; k += 5, ++all) voiced += ref[k] > 0.0;
        if (voiced * 10 >= all * 9) frames.push_back(i);
    }
    return frames;
}

// How late (ms) every voiced run of the analysis of at least 25 ms starts against the
// recording's first periodic cycle, found back from the run's first frame voiced for the
// reference (with its period).
std::vector<double> onsetLateness(const VoiceAnalysis& a, const std::vector<double>& x, const std::vector<double>& ref) {
    std::vector<double> late;
    forEachVoicedRun(a.f0, [&](long first, long last) {
        if (last - first + 1 < 25) return;
        long r = -1;
        for (long i = std::max(0L, first - 30); i <= last && i < static_cast<long>(ref.size()) && r < 0; ++i)
            if (ref[i] > 0.0) r = i;
        if (r < 0) return;
        const double t0 = voice_measures::firstPeriodicCycle(x, a.fs, r / 1000.0, 1.0 / ref[r]);
        late.push_back(first * a.frameShiftMs - 1000.0 * t0);
    });
    return late;
}

// The level (dB) of x from loHz to hiHz under a 1024-sample Hann window at sample `centre`.
double bandLevelDb(const std::vector<double>& x, double fs, long centre, double loHz, double hiHz) {
    constexpr long kWindow = 1024, kFft = 2048;
    static FftPlan* plan = xfftplan(kFft);
    std::vector<double> frame(kFft, 0.0), re(kFft / 2 + 1), im(kFft / 2 + 1);
    for (long j = 0; j < kWindow; ++j) {
        const long at = centre - kWindow / 2 + j;
        if (at >= 0 && at < static_cast<long>(x.size()))
            frame[j] = x[at] * (0.5 - 0.5 * std::cos(2.0 * voice_measures::kPi * (j + 0.5) / kWindow));
    }
    fftforwardreal(plan, frame.data(), re.data(), im.data());
    double p = 1e-30;
    for (long k = 0; k <= kFft / 2; ++k)
        if (k * fs / kFft >= loHz && k * fs / kFft < hiHz) p += re[k] * re[k] + im[k] * im[k];
    return 10.0 * std::log10(p);
}

// The envelope's steadiness and level from 500 to 1000 Hz over the steady frames of a
// vowel: the RMS change (dB) of the band's level in the analysis' envelope from one 5 ms
// step to the next, and the mean level (dB) of the resynthesis there against the
// recording's (1024-sample Hann windows).
struct EnvelopeFigures {
    double wanderDb = std::numeric_limits<double>::quiet_NaN(), biasDb = std::numeric_limits<double>::quiet_NaN();
};

EnvelopeFigures envelopeFigures(const VoiceAnalysis& a, const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<long>& steady) {
    constexpr double kLoHz = 500.0, kHiHz = 1000.0;
    auto level = [&](long i) {
        double p = 0.0;
        long n = 0;
        for (long j = 0; j < a.spectrum.bins; ++j) {
            const double f = j * a.fs / a.fftl;
            if (f < kLoHz || f >= kHiHz) continue;
            p += a.spectrum.row(i)[j] * a.spectrum.row(i)[j];
            ++n;
        }
        return 10.0 * std::log10(std::max(1e-30, p / n));
    };
    EnvelopeFigures out;
    double sq = 0.0, bias = 0.0;
    long pairs = 0, frames = 0;
    for (size_t k = 0; k < steady.size(); ++k) {
        const long i = steady[k];
        if (i % 5 != 0) continue;
        if (std::binary_search(steady.begin(), steady.end(), i - 5)) {
            const double d = level(i) - level(i - 5);
            sq += d * d;
            ++pairs;
        }
        const long centre = std::lround(i * a.fs / 1000.0);
        bias += bandLevelDb(y, a.fs, centre, kLoHz, kHiHz) - bandLevelDb(x, a.fs, centre, kLoHz, kHiHz);
        ++frames;
    }
    if (pairs > 0) out.wanderDb = std::sqrt(sq / pairs);
    if (frames > 0) out.biasDb = bias / frames;
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The figures of the previous build, one line per file: name, distortion, the four
// original and four resynthesis ratios, the onsets' lateness (ms, median) and their count,
// the envelope's change per 5 ms and the resynthesis' level bias from 500 to 1000 Hz, and
// the distortion over the voiced frames alone.
// `bench_analyze real --record` writes them after a run.
const char* const kPreviousFigures = KOE_SOURCE_DIR "/bench/voices/previous-figures.txt";

struct FileFigures {
    std::string file;
    double values[14];
};

// Lines "legato:VOICE DIP" hold the worst legato dip of a voice.
std::map<std::string, double> readPreviousLegato() {
    std::map<std::string, double> out;
    std::ifstream in(kPreviousFigures);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("legato:", 0) != 0) continue;
        const size_t space = line.find(' ');
        if (space != std::string::npos) out[line.substr(7, space - 7)] = std::atof(line.c_str() + space + 1);
    }
    return out;
}

std::vector<FileFigures> readPrevious() {
    std::vector<FileFigures> out;
    std::ifstream in(kPreviousFigures);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("legato:", 0) == 0) continue;
        std::istringstream ss(line);
        FileFigures f;
        ss >> f.file;
        long read = 0;
        for (double& v : f.values) {
            std::string t;
            if (ss >> t) ++read;
            v = t == "nan" || t.empty() ? std::numeric_limits<double>::quiet_NaN() : std::atof(t.c_str());
        }
        if (read >= 11) out.push_back(f);
    }
    return out;
}

// Means over the files of `set` that both runs measured.
void printSynthesisFigures(const std::vector<FileFigures>& now, const std::vector<FileFigures>& before,
                           const std::vector<std::string>& kinds, const std::vector<double>& allLate,
                           const std::vector<double>& allLateBefore, const char* name, const char* kind) {
    const char* labels[] = {"0-1 kHz", "1-2 kHz", "2-4 kHz", "4-8 kHz"};
    auto meanOf = [&](const std::vector<FileFigures>& set, int column, bool* any) {
        double sum = 0.0;
        long count = 0;
        for (size_t i = 0; i < set.size(); ++i) {
            if ((kinds[i] == "clean") != (std::string(kind) == "clean")) continue;
            if (std::isnan(set[i].values[column])) continue;
            sum += set[i].values[column];
            ++count;
        }
        *any = count > 0;
        return count > 0 ? sum / count : std::numeric_limits<double>::quiet_NaN();
    };
    // `before` in the order of `now` (missing files as NaN).
    std::vector<FileFigures> previous;
    for (const FileFigures& f : now) {
        FileFigures p{f.file, {}};
        std::fill(std::begin(p.values), std::end(p.values), std::numeric_limits<double>::quiet_NaN());
        for (const FileFigures& b : before)
            if (b.file == f.file) p = b;
        previous.push_back(p);
    }
    bool any = false, anyBefore = false;
    const double mcd = meanOf(now, 0, &any), mcdBefore = meanOf(previous, 0, &anyBefore);
    if (!any) return;
    std::printf("%s: mel-cepstral distortion (order 24, alpha 0.455, best lag) %.2f dB (previous build %.2f; target "
                "<= 2.45); over the voiced frames alone %.2f dB (previous build %.2f)\n", name, mcd, mcdBefore,
                meanOf(now, 13, &any), meanOf(previous, 13, &anyBefore));
    for (int b = 0; b < voice_measures::HarmonicNoise::kBands; ++b) {
        bool o = false, r = false, ob = false;
        const double original = meanOf(now, 1 + b, &o), resynth = meanOf(now, 5 + b, &r);
        const double resynthBefore = meanOf(previous, 5 + b, &ob);
        if (!o || !r) continue;
        std::printf("%s: harmonics-to-noise ratio %s: recording %.1f dB, resynthesis %.1f dB, difference %+.1f dB "
                    "(previous build %+.1f; target within 1.5)\n", name, labels[b], original, resynth,
                    resynth - original, resynthBefore - original);
    }
    bool anyWander = false, anyBias = false;
    const double wander = meanOf(now, 11, &anyWander), bias = meanOf(now, 12, &anyBias);
    if (anyWander)
        std::printf("%s: envelope 500-1000 Hz on steady vowels: level changes %.2f dB RMS per 5 ms (previous build "
                    "%.2f), resynthesis level %+.2f dB against the recording (previous build %+.2f)\n", name, wander,
                    meanOf(previous, 11, &anyBefore), bias, meanOf(previous, 12, &anyBefore));
    std::printf("%s: voicing onset late by %.1f ms, median of %zu onsets (previous build %.1f ms of %zu; target "
                "<= 3)\n", name, median(allLate), allLate.size(), median(allLateBefore), allLateBefore.size());
}

double legatoJoins(const std::string& root, std::map<std::string, double>* perVoice = nullptr,
                   std::pair<int, int>* pitchHeld = nullptr);

// The analysis on real recordings: resynthesis distortion, F0 against a slow reference,
// F0 roughness and low-band aperiodicity on the steady vowels, cost. The clean vowels
// (kind `clean`, uncompressed studio recordings) and the lossy recordings are summed apart.
void realVoices(bool record = false) {
    const char* env = std::getenv("KOE_VOICES_DIR");
    const std::string root = env != nullptr ? env : "/usr/share";
    const std::vector<VoiceFile> set = readManifest(std::string(KOE_SOURCE_DIR) + "/bench/voices/MANIFEST.md");
    std::printf("real voices (%zu recordings of bench/voices/MANIFEST.md from %s):\n", set.size(), root.c_str());
    std::printf("  %-44s %-6s %6s %6s %9s %6s %7s %8s %8s %8s %8s %7s %7s\n", "file", "kind", "F0 Hz", "MCD dB",
                "gross>50c", "octave", "rough c", "ap<1k dB", "share dB", "noise dB", "CV ap dB", "s per s", "mem/out");
    SetTotals lossy, clean;
    std::vector<FileFigures> figures;
    std::vector<std::string> kinds;
    std::vector<double> lateClean, lateLossy;
    for (const VoiceFile& v : set) {
        Recording rec;
        std::string error;
        if (!readRecording(root + "/" + v.file, kAnalysisRate, &rec, &error)) {
            std::printf("  %s: %s (run bench/voices/install.sh)\n", v.file.c_str(), error.c_str());
            continue;
        }
        SetTotals& t = v.kind == "clean" ? clean : lossy;
        const Cost cost = measureCost(root + "/" + v.file);
        const VoiceAnalysis a = analyzeSignal(rec.samples.data(), static_cast<long>(rec.samples.size()), rec.fs);
        const std::vector<double> y = resynthesize(a);
        const double d = voice_measures::melCepstralDistortion(voice_measures::melCepstra(rec.samples, rec.fs),
                                                               voice_measures::melCepstra(y, rec.fs));
        const std::vector<double> ref = voice_measures::referenceF0(rec.samples, rec.fs, v.loHz, v.hiHz);
        long g = 0, o = 0, n = 0;
        std::vector<double> voicedF0;
        for (size_t i = 0; i < std::min(ref.size(), a.f0.size()); i += 5) {
            if (ref[i] <= 0.0 || a.f0[i] <= 0.0) continue;
            const double c = std::fabs(cents(a.f0[i], ref[i]));
            ++n;
            g += c > 50.0;
            o += c > 600.0;
            voicedF0.push_back(a.f0[i]);
        }
        // KOE_BENCH_F0_DUMP=FILE (a file of the manifest) lists its compared frames on stderr.
        if (std::getenv("KOE_BENCH_F0_DUMP") != nullptr && v.file == std::getenv("KOE_BENCH_F0_DUMP"))
            for (size_t i = 0; i < std::min(ref.size(), a.f0.size()); i += 5)
                std::fprintf(stderr, "%zu ref %.1f est %.1f ap1k %.1f\n", i, ref[i], a.f0[i], a.ap.row(i)[10]);
        std::sort(voicedF0.begin(), voicedF0.end());
        char roughText[16] = "-", apText[16] = "-", shareText[16] = "-", noiseText[16] = "-";
        const voice_measures::PeriodNoise periodNoise(rec.samples, rec.fs);
        if (v.kind == "vowel" || v.kind == "clean") {
            const voice_measures::Roughness r = voice_measures::f0Roughness(a.f0);
            // Aperiodicity below 1 kHz over the steady frames.
            const std::vector<long> steady = steadyFrames(a, rec.samples);
            NoiseSum apSum, shareSum;
            for (const long i : steady) {
                apSum.sum += lowBandAperiodicity(a, i);
                shareSum.sum += lowBandNoiseShare(a, i);
            }
            apSum.count = shareSum.count = static_cast<long>(steady.size());
            // The recording's own noise below 1 kHz over the same frames, for comparison, and
            // the same measure on the resynthesis: how much noise the analysis gives back.
            NoiseSum own, withJitter, back;
            addPeriodNoise(periodNoise, ref, steady, &own);
            addPeriodNoise(periodNoise, ref, steady, &withJitter, false);
            addPeriodNoise(voice_measures::PeriodNoise(y, rec.fs), ref, steady, &back);
            for (int b = 0; b < 2; ++b) {
                const double lo = kBandEdgesHz[b], hi = kBandEdgesHz[b + 1];
                for (const long i : steady) {
                    t.bandAp[b].sum += lowBandAperiodicity(a, i, lo, hi);
                    t.bandShare[b].sum += lowBandNoiseShare(a, i, lo, hi);
                }
                t.bandAp[b].count += static_cast<long>(steady.size());
                t.bandShare[b].count += static_cast<long>(steady.size());
                const voice_measures::PeriodNoise band(rec.samples, rec.fs, hi, lo);
                addPeriodNoise(band, ref, steady, &t.bandNoise[b]);
                addPeriodNoise(band, ref, steady, &t.bandJitterNoise[b], false);
            }
            std::snprintf(roughText, sizeof roughText, "%.2f", r.cents);
            std::snprintf(apText, sizeof apText, "%.1f", mean(apSum));
            std::snprintf(shareText, sizeof shareText, "%.1f", mean(shareSum));
            std::snprintf(noiseText, sizeof noiseText, "%.1f", mean(own));
            t.rough += r.cents;
            t.ap += mean(apSum);
            t.share += mean(shareSum);
            t.noise += mean(own);
            t.jitterNoise += mean(withJitter);
            t.resynthNoise += mean(back);
            // The cleanest 50 ms of steady frames by the period differences, and what the
            // analysis reads there.
            double cleanest = std::numeric_limits<double>::infinity();
            std::vector<long> cleanestFrames;
            for (size_t k = 0; k < steady.size(); ++k) {
                std::vector<long> stretch;
                for (size_t m = k; m < steady.size() && steady[m] < steady[k] + 50; ++m) stretch.push_back(steady[m]);
                if (stretch.size() != 50) continue;  // not 50 ms in a row
                NoiseSum there;
                addPeriodNoise(periodNoise, ref, stretch, &there);
                if (there.count >= 8 && mean(there) < cleanest) {
                    cleanest = mean(there);
                    cleanestFrames = stretch;
                }
            }
            if (!cleanestFrames.empty()) {
                NoiseSum apThere, shareThere, jitterThere;
                for (const long i : cleanestFrames) {
                    apThere.sum += lowBandAperiodicity(a, i);
                    shareThere.sum += lowBandNoiseShare(a, i);
                }
                apThere.count = shareThere.count = static_cast<long>(cleanestFrames.size());
                addPeriodNoise(periodNoise, ref, cleanestFrames, &jitterThere, false);
                t.cleanestAp.sum += mean(apThere);
                t.cleanestShare.sum += mean(shareThere);
                t.cleanestNoise.sum += cleanest;
                t.cleanestJitterNoise.sum += mean(jitterThere);
                ++t.cleanestAp.count;
                ++t.cleanestShare.count;
                ++t.cleanestNoise.count;
                ++t.cleanestJitterNoise.count;
            }
            ++t.vowels;
        }
        const double duration = rec.samples.size() / rec.fs;
        const double memory = cost.outputMb > 0.0 ? cost.peakMb / cost.outputMb : 0.0;
        char peakText[16] = "-";
        if (v.kind == "cv") {
            long start = -1;
            const double peak = transitionAperiodicity(a, rec.samples, &start);
            t.worstPeak = std::max(t.worstPeak, peak);
            ++t.syllables;
            std::snprintf(peakText, sizeof peakText, "%.1f", peak);
            // The recording's own noise in those 10 ms, where the reference finds a period.
            NoiseSum own;
            std::vector<long> tenMs;
            for (long i = start; start >= 0 && i < start + 10; ++i) tenMs.push_back(i);
            addPeriodNoise(periodNoise, ref, tenMs, &own);
            if (own.count > 0) std::snprintf(noiseText, sizeof noiseText, "%.1f", mean(own));
            else std::snprintf(noiseText, sizeof noiseText, "no F0");
        }
        std::printf("  %-44s %-6s %6.0f %6.2f %4ld/%-4ld %6ld %7s %8s %8s %8s %8s %7.3f %7.2f\n", v.file.c_str(),
                    v.kind.c_str(), voicedF0.empty() ? 0.0 : voicedF0[voicedF0.size() / 2], d, g, n, o, roughText,
                    apText, shareText, noiseText, peakText, cost.seconds / duration, memory);
        // The figures for koe's own synthesis, printed in a table of their own below.
        SynthesisFigures sf;
        sf.mcd = voice_measures::laggedMelCepstralDistortion(rec.samples, y, rec.fs);
        // The same over the voiced frames alone: a noise frame's resynthesis is other noise
        // of the same spectrum, whose periodogram differs by about 2.5 dB by this measure.
        std::vector<bool> voicedFrames;
        for (size_t i = 0; i < a.f0.size(); i += 5) voicedFrames.push_back(a.f0[i] > 0.0);
        const double voicedMcd = voice_measures::laggedMelCepstralDistortion(rec.samples, y, rec.fs, &voicedFrames);
        const std::vector<long> hnrAt = hnrFrames(a, rec.samples, ref);
        harmonicNoiseBands(rec.samples, rec.fs, rec.sourceRate, ref, hnrAt, sf.hnrOriginal);
        harmonicNoiseBands(y, rec.fs, rec.sourceRate, ref, hnrAt, sf.hnrResynth);
        sf.lateMs = onsetLateness(a, rec.samples, ref);
        FileFigures ff{v.file, {}};
        ff.values[0] = sf.mcd;
        for (int b = 0; b < voice_measures::HarmonicNoise::kBands; ++b) {
            ff.values[1 + b] = sf.hnrOriginal[b];
            ff.values[5 + b] = sf.hnrResynth[b];
        }
        ff.values[9] = median(sf.lateMs);
        ff.values[10] = static_cast<double>(sf.lateMs.size());
        ff.values[11] = ff.values[12] = std::numeric_limits<double>::quiet_NaN();
        ff.values[13] = voicedMcd;
        if (v.kind == "vowel" || v.kind == "clean") {
            const EnvelopeFigures e = envelopeFigures(a, rec.samples, y, steadyFrames(a, rec.samples));
            ff.values[11] = e.wanderDb;
            ff.values[12] = e.biasDb;
        }
        figures.push_back(ff);
        kinds.push_back(v.kind);
        (v.kind == "clean" ? lateClean : lateLossy).insert((v.kind == "clean" ? lateClean : lateLossy).end(),
                                                            sf.lateMs.begin(), sf.lateMs.end());
        t.mcd += d;
        t.gross += g;
        t.octave += o;
        t.compared += n;
        t.seconds += duration;
        t.compute += cost.seconds;
        t.processor += cost.cpuSeconds;
        t.worstMemory = std::max(t.worstMemory, memory);
        ++t.files;
    }
    printTotals(clean, "clean vowels");
    printTotals(lossy, "real voices (lossy)");

    // The figures for koe's own synthesis, per file, beside the previous build's.
    const std::vector<FileFigures> before = readPrevious();
    std::printf("for koe's synthesis (previous build's figures from bench/voices/previous-figures.txt; HNR dB, "
                "recording / resynthesis):\n");
    std::printf("  %-44s %6s %6s %6s %11s %11s %11s %11s %7s %7s %6s %6s %6s %6s\n", "file", "MCD dB", "before", "voiced",
                "HNR 0-1k", "HNR 1-2k", "HNR 2-4k", "HNR 4-8k", "late ms", "before", "wander", "before", "bias",
                "before");
    for (const FileFigures& f : figures) {
        double mcdBefore = std::numeric_limits<double>::quiet_NaN(), lateBefore = mcdBefore, wanderBefore = mcdBefore,
               biasBefore = mcdBefore;
        for (const FileFigures& b : before)
            if (b.file == f.file) {
                mcdBefore = b.values[0];
                lateBefore = b.values[9];
                wanderBefore = b.values[11];
                biasBefore = b.values[12];
            }
        std::printf("  %-44s %6.2f %6.2f %6.2f", f.file.c_str(), f.values[0], mcdBefore, f.values[13]);
        for (int b = 0; b < voice_measures::HarmonicNoise::kBands; ++b) {
            char text[32] = "          -";
            if (!std::isnan(f.values[1 + b])) std::snprintf(text, sizeof text, "%5.1f/%5.1f", f.values[1 + b], f.values[5 + b]);
            std::printf(" %11s", text);
        }
        std::printf(" %7.1f %7.1f %6.2f %6.2f %+6.2f %+6.2f\n", f.values[9], lateBefore, f.values[11], wanderBefore,
                    f.values[12], biasBefore);
    }
    // The previous build's onsets are known by their per-file medians only: their median
    // stands in for the median over onsets.
    std::vector<double> lateCleanBefore, lateLossyBefore;
    for (size_t i = 0; i < figures.size(); ++i)
        for (const FileFigures& b : before)
            if (b.file == figures[i].file && !std::isnan(b.values[9]))
                (kinds[i] == "clean" ? lateCleanBefore : lateLossyBefore).push_back(b.values[9]);
    printSynthesisFigures(figures, before, kinds, lateClean, lateCleanBefore, "clean vowels", "clean");
    printSynthesisFigures(figures, before, kinds, lateLossy, lateLossyBefore, "real voices (lossy)", "lossy");
    std::map<std::string, double> legato;
    std::pair<int, int> pitchHeld{0, 0};
    const double worstDip = legatoJoins(root, &legato, &pitchHeld);
    const std::map<std::string, double> legatoBefore = readPreviousLegato();
    double worstBefore = 0.0;
    for (const auto& [name, dip] : legatoBefore) worstBefore = std::max(worstBefore, dip);
    std::printf("legato joins: worst dip %.1f dB against the lower side (previous build %.1f; target <= 6)\n", worstDip,
                worstBefore);
    std::printf("legato lines: pitch held in %d of %d notes over the seeds (target all)\n", pitchHeld.first,
                pitchHeld.second);
    if (record) {
        std::ofstream out(kPreviousFigures);
        for (const auto& [name, dip] : legato) out << "legato:" << name << " " << dip << "\n";
        out << "# bench_analyze real --record: per file the distortion (order 24, alpha 0.455), the harmonics-to-noise\n"
               "# ratios 0-1, 1-2, 2-4, 4-8 kHz of the recording and of its resynthesis, the onsets' median lateness\n"
               "# (ms) and their count, the envelope's change per 5 ms and the resynthesis' level bias (dB) 500-1000 Hz,\n# the distortion over the voiced frames\n";
        for (const FileFigures& f : figures) {
            out << f.file;
            for (const double v : f.values) {
                char text[32];
                std::snprintf(text, sizeof text, " %.3f", v);
                out << (std::isnan(v) ? std::string(" nan") : std::string(text));
            }
            out << "\n";
        }
        std::printf("recorded these figures in %s\n", kPreviousFigures);
    }
}

// Legato joins between the samples of one voice, as koe-analyze makes them: each voice's
// recordings become a voicebank (koe-analyze --write-oto, then koe-analyze), and koe
// sings a legato line alternating them at the voice's pitch. At every join the dip is
// the level (dB, mean power) 30-80 ms before the overlap or 30-80 ms after it, whichever
// is lower, against the lowest 10 ms within the overlap (at least the 10 ms from where
// the next sample starts). Printed per voice and join, with the worst (also against the
// mean of the two sides); returns the worst over all joins. The same line is sung at
// KOE_SEED 1 to 8, at the voice's pitch and an octave up, and every note's pitch checked
// (added to *pitchHeld: notes held, notes).
// KOE_BENCH_KEEP keeps the voicebanks and renders in /tmp.
struct LegatoVoice {
    const char* name;
    std::vector<std::string> files;  // under the voices' root; sample names are the base names
};

// The worst dip per voice goes to *perVoice when it is not null.
double legatoJoins(const std::string& root, std::map<std::string, double>* perVoice,
                   std::pair<int, int>* pitchHeld) {
    const std::vector<LegatoVoice> voices = {
        {"it", {"klettres/it/alpha/a.ogg", "klettres/it/syllab/ma.ogg"}},
        {"ru", {"klettres/ru/alpha/a.ogg", "klettres/ru/syllab/ma.ogg"}},
        {"pt_BR", {"klettres/pt_BR/alpha/a.ogg", "klettres/pt_BR/syllab/ma.ogg"}},
        {"nds", {"klettres/nds/alpha/a.ogg", "klettres/nds/syllab/naam.ogg"}},
        {"lt", {"klettres/lt/syllab/na.ogg", "klettres/lt/syllab/mes.ogg"}},
    };
    const std::string work = "/tmp/koe-bench-legato-" + std::to_string(getpid());
    const std::string analyze = std::string(KOE_BINARY_DIR) + "/tools/analyze/koe-analyze";
    const std::string koe = std::string(KOE_BINARY_DIR) + "/koe";
    double worst = 0.0;
    std::printf("legato joins of koe-analyze's own tables (dip of the lowest 10 ms in the overlap against the lower of the levels 30-80 ms "
                "either side of it; target <= 6 dB):\n");
    for (const LegatoVoice& voice : voices) {
        const std::string dir = work + "/" + voice.name;
        std::filesystem::create_directories(dir);
        std::vector<std::string> names;
        double pitchHz = 0.0;
        bool ok = true;
        for (const std::string& file : voice.files) {
            Recording rec;
            std::string error;
            if (!readRecording(root + "/" + file, kAnalysisRate, &rec, &error)) {
                ok = false;
                break;
            }
            std::string name = file.substr(file.rfind('/') + 1);
            name = name.substr(0, name.find('.'));
            names.push_back(name);
            SF_INFO info{};
            info.samplerate = static_cast<int>(rec.fs);
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* out = sf_open((dir + "/" + name + ".wav").c_str(), SFM_WRITE, &info);
            if (out == nullptr) {
                ok = false;
                break;
            }
            sf_write_double(out, rec.samples.data(), static_cast<sf_count_t>(rec.samples.size()));
            sf_close(out);
            if (pitchHz <= 0.0) {
                std::vector<double> f0 = estimateF0(rec.samples.data(), static_cast<long>(rec.samples.size()), rec.fs);
                std::erase(f0, 0.0);
                if (!f0.empty()) {
                    std::nth_element(f0.begin(), f0.begin() + f0.size() / 2, f0.end());
                    pitchHz = f0[f0.size() / 2];
                }
            }
        }
        if (!ok || pitchHz <= 0.0) {
            std::printf("  %s: recordings missing (run bench/voices/install.sh)\n", voice.name);
            continue;
        }
        if (std::system(("'" + analyze + "' -q --write-oto '" + dir + "' --force >/dev/null 2>&1").c_str()) != 0 ||
            std::system(("'" + analyze + "' -q '" + dir + "' >/dev/null 2>&1").c_str()) != 0) {
            std::printf("  %s: koe-analyze failed\n", voice.name);
            continue;
        }
        // The table's pre-utterance and overlap of each sample.
        std::map<std::string, std::pair<double, double>> timing;
        {
            std::ifstream oto(dir + "/oto.ini");
            std::string line;
            while (std::getline(oto, line)) {
                const size_t eq = line.find('=');
                if (eq == std::string::npos) continue;
                std::vector<std::string> cells;
                std::stringstream ss(line.substr(eq + 1));
                std::string cell;
                while (std::getline(ss, cell, ',')) cells.push_back(cell);
                if (cells.size() >= 6) timing[cells[0]] = {std::atof(cells[4].c_str()), std::atof(cells[5].c_str())};
            }
        }
        // Eight legato quarter notes at 120 beats per minute (500 ms), the samples in turn.
        constexpr int kNotes = 8;
        constexpr long kFirstTick = 1920, kTicks = 480;
        const int noteNumber = static_cast<int>(std::lround(69.0 + 12.0 * std::log2(pitchHz / 440.0)));
        std::ostringstream song;
        song << "[Tempo]\n120\n\n[oto.ini]\noto.ini\n\n[EventList]\n";
        for (int k = 0; k < kNotes; ++k) song << kFirstTick + k * kTicks << "=ID#" << k << "\n";
        song << kFirstTick + (kNotes + 1) * kTicks << "=EOS\n\n";
        for (int k = 0; k < kNotes; ++k)
            song << "[ID#" << k << "]\nType=Anote\nLength=" << kTicks << "\nNote#=" << noteNumber
                 << "\nDynamics=64\nLyric=" << names[k % names.size()] << "\n\n";
        std::ofstream(dir + "/song.txt") << song.str();
        if (std::system(("cd '" + dir + "' && KOE_SEED=1 '" + koe + "' song.txt out.wav >/dev/null 2>&1").c_str()) != 0) {
            std::printf("  %s: koe failed\n", voice.name);
            continue;
        }
        Recording sung;
        std::string error;
        if (!readRecording(dir + "/out.wav", kAnalysisRate, &sung, &error)) continue;
        const std::vector<double>& y = sung.samples;
        auto powerDb = [&](double fromS, double toS) {
            const long a = std::max(0L, std::lround(fromS * sung.fs)), b = std::min<long>(y.size(), std::lround(toS * sung.fs));
            double e = 1e-30;
            for (long n = a; n < b; ++n) e += y[n] * y[n];
            return 10.0 * std::log10(e / std::max(1L, b - a));
        };
        std::printf("  %-6s (%s, note %d):", voice.name, names.size() > 1 ? (names[0] + " / " + names[1]).c_str() : names[0].c_str(),
                    noteNumber);
        double voiceWorst = 0.0, meanWorst = 0.0;
        for (int k = 1; k < kNotes; ++k) {
            const std::pair<double, double> t = timing[names[k % names.size()]];
            const double beat = (kFirstTick + k * kTicks) / 960.0;  // seconds at 120 beats per minute
            const double start = beat - t.first / 1000.0, end = start + std::max(0.010, t.second / 1000.0);
            double lowest = std::numeric_limits<double>::infinity();
            for (double at = start; at + 0.010 <= end + 1e-9; at += 0.001) lowest = std::min(lowest, powerDb(at, at + 0.010));
            // The lower side: where the next sample is louder than the last, the change of
            // level is a step, not a dip. Beside it, against the mean of the two sides.
            const double before = powerDb(start - 0.080, start - 0.030), after = powerDb(end + 0.030, end + 0.080);
            const double dip = std::min(before, after) - lowest;
            voiceWorst = std::max(voiceWorst, dip);
            meanWorst = std::max(meanWorst, 0.5 * (before + after) - lowest);
            std::printf(" %.1f", dip);
        }
        std::printf(" dB (worst %.1f; against the mean of both sides %.1f)\n", voiceWorst, meanWorst);
        // The pitch at other seeds: every note's median F0 over its middle 300 ms (koe's
        // own estimator) within 50 cents of the note, at KOE_SEED 1 to kSeeds.
        // Also an octave up, where a stretched noisy vowel is likelier to lose its pitch.
        constexpr int kSeeds = 8;
        int held = 0, notes = 0;
        std::string misses;
        std::string up = song.str();
        for (size_t at = up.find("Note#="); at != std::string::npos; at = up.find("Note#=", at + 1))
            up.replace(at, up.find('\n', at) - at, "Note#=" + std::to_string(noteNumber + 12));
        std::ofstream(dir + "/song-up.txt") << up;
        for (int run = 0; run < 2 * kSeeds; ++run) {
            const int seed = run % kSeeds + 1, shift = run < kSeeds ? 0 : 12;
            const std::string wav = "seed" + std::to_string(run) + ".wav";
            if (std::system(("cd '" + dir + "' && KOE_SEED=" + std::to_string(seed) + " '" + koe + "' " +
                             (shift == 0 ? "song.txt " : "song-up.txt ") + wav + " >/dev/null 2>&1").c_str()) != 0)
                continue;
            Recording r;
            if (!readRecording(dir + "/" + wav, kAnalysisRate, &r, &error)) continue;
            const std::vector<double> f0 = estimateF0(r.samples.data(), static_cast<long>(r.samples.size()), r.fs);
            const double noteHz = 440.0 * std::exp2((noteNumber + shift - 69) / 12.0);
            for (int k = 0; k < kNotes; ++k) {
                const long from = std::lround(1000.0 * (kFirstTick + k * kTicks) / 960.0) + 100;
                std::vector<double> mid;
                for (long i = from; i < from + 300 && i < static_cast<long>(f0.size()); ++i)
                    if (f0[i] > 0.0) mid.push_back(f0[i]);
                ++notes;
                if (mid.size() >= 150) {
                    std::nth_element(mid.begin(), mid.begin() + mid.size() / 2, mid.end());
                    if (std::fabs(cents(mid[mid.size() / 2], noteHz)) <= 50.0) {
                        ++held;
                        continue;
                    }
                }
                misses += " seed " + std::to_string(seed) + (shift == 0 ? "" : " up") + " note " + std::to_string(k + 1);
            }
        }
        std::printf("         pitch held in %d of %d notes at KOE_SEED 1-%d, at the pitch and an octave up%s\n", held,
                    notes, kSeeds,
                    misses.empty() ? "" : (" (missed:" + misses + ")").c_str());
        if (pitchHeld != nullptr) {
            pitchHeld->first += held;
            pitchHeld->second += notes;
        }
        worst = std::max(worst, voiceWorst);
        if (perVoice != nullptr) (*perVoice)[voice.name] = voiceWorst;
    }
    if (std::getenv("KOE_BENCH_KEEP") == nullptr) std::filesystem::remove_all(work);
    return worst;
}

}  // namespace

// `bench_analyze real` runs the real-voice part alone, `bench_analyze vowels` the synthetic
// vowels of known noise alone.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "real") {
        realVoices(argc > 2 && std::string(argv[2]) == "--record");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "legato") {
        const char* env = std::getenv("KOE_VOICES_DIR");
        std::printf("legato joins: worst dip %.1f dB against the lower side (target <= 6)\n",
                    legatoJoins(env != nullptr ? env : "/usr/share"));
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "vowels") {
        knownNoiseVowels();
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "cost") return costMain(argv[2]);
    randomSeed(1);
    const VoiceDescription voiceDescription = glideVoice();
    const SyntheticVoice voice = makeSyntheticVoice(voiceDescription);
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
    const Error ev = envelopeError(voiceDescription, voice, a, true), en = envelopeError(voiceDescription, voice, a, false);
    std::printf("envelope error 100 Hz - 5 kHz, voiced: RMS %.2f dB (target <= 2), mean %+.2f dB\n", ev.rms, ev.mean);
    std::printf("envelope error 100 Hz - 5 kHz, noise: RMS %.2f dB, mean %+.2f dB\n", en.rms, en.mean);
    // The estimator against the truth: without the allowance for the synthesis' random
    // phase, which lowers what is written above its corner (about 4 kHz).
    {
        AnalysisOptions measured;
        measured.allowForPhaseNoise = false;
        aperiodicityBands(voiceDescription, voice,
                          analyzeSignal(voice.samples.data(), static_cast<long>(voice.samples.size()), voice.fs, measured));
    }

    // Pure noise: every frame should be unvoiced or fully aperiodic.
    VoiceDescription noiseVoice;
    noiseVoice.segments = {{VoiceSegment::Kind::Noise, 1000, 0, 0, 0, 0}};
    const SyntheticVoice noise = makeSyntheticVoice(noiseVoice);
    const VoiceAnalysis na = analyzeSignal(noise.samples.data(), static_cast<long>(noise.samples.size()), noise.fs);
    double apSum = 0.0;
    long voicedNoise = 0;
    for (long i = 0; i < na.ap.frames; ++i) {
        if (na.f0[i] > 0.0) ++voicedNoise;
        for (long j = 0; j < na.ap.bins; ++j) apSum += na.ap.row(i)[j];
    }
    std::printf("pure noise: mean aperiodicity %.2f dB, %ld of %ld frames voiced\n",
                apSum / (na.ap.frames * na.ap.bins), voicedNoise, na.ap.frames);

    knownNoiseVowels();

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
        realVoices();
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
    if (files == 0) {
        realVoices();
        return 0;
    }
    std::sort(all.begin(), all.end());
    std::printf("example recordings (%ld files, %.1f s): analysis speed %.4f s per second\n", files, recorded,
                compute / recorded);
    std::printf("example recordings: resynthesis log-spectral distance %.2f dB, level %+.2f dB (means over files)\n",
                lsd / files, level / files);
    std::printf("example recordings: resynthesis F0 against the analysis: median %.2f cents, %.2f %% within 10 cents\n",
                all[all.size() / 2], 100.0 * within10 / frames);
    realVoices();
    return 0;
}
