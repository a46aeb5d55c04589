// Renders held against a real singer: for each held-out song of the sung corpus, the
// MusicXML score is imported against a voicebank, rendered, and compared with the
// recording of the singer singing it.
//
//   bench_sing [--corpus DIR] [--songs FIRST-LAST]
//
// DIR (default /work/shared/corpora/pjs) holds pjsNNN/pjsNNN.musicxml, pjsNNN.lab and
// pjsNNN_song.wav; songs 41-50 by default (the real voicebank was cut from 1-40). Each
// song is rendered with the real voicebank (<build>/examples/voicebank-real) and with the
// synthetic one (<build>/examples/voicebank), and both are measured the same way:
//
// Alignment by note onsets. The real onsets are the starts of the labels' vowels and ん
// (each note of the score begins one); the render's are its notes' note-ons. The two
// lists are matched in order by dynamic programming (a matched pair costs the distance of
// its onsets after the song's offset, an unmatched onset 150 ms), the offset being the
// median difference of the pairs (two rounds, from the first onsets' difference). The
// matched pairs are the anchors of a piecewise-linear map from render time to recording
// time.
//
// Figures, over the sung time (each note's note-on to its end, in the render):
//  - onset: mean |real onset - render onset - offset| over the matched notes (ms); it is
//    the singer's timing against the score, so the same for both voicebanks;
//  - F0: median and 90th percentile of |F0 render - F0 real| (cents) on frames voiced in
//    both (the analyser's F0 estimator on both, 1 ms frames), and of the frames a
//    semitone or more off, the share within 150 ms of either end of their note (where
//    koe glides and the singer slides), beside the share of all those frames there;
//  - voicing: share of frames voiced in both or unvoiced in both;
//  - MCD: mel-cepstral distortion by the definition of laggedMelCepstralDistortion
//    (bench/voice_measures.h: order 24, alpha 0.455, log power floored at 1e-8 of each
//    frame's largest bin, 1024-sample Hann frames every 5 ms, frames within 40 dB of the
//    recording's loudest, mean over frames, the best lag within +-5 ms in 0.5 ms steps),
//    between each render frame and the recording at the mapped time plus the lag (one for
//    the song) (dB);
//  - voiced: the share of sung time the render voices (and, beside it, the recording);
//  - mute: notes the render does not voice at all (a lyric the voicebank lacks).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyze/f0_estimator.h"
#include "analyze/recording.h"
#include "analyze/voicebank_cut.h"
#include "bench/voice_measures.h"
#include "driver/progress.h"
#include "driver/render.h"
#include "driver/render_job.h"
#include "driver/setup.h"
#include "import/importer.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"
#include "signal/printer.h"
#include "signal/random.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"
#include "straight/records.h"

namespace {

constexpr double kRate = 44100.0;           // koe's output rate; recordings are read at it
constexpr double kSkipCostMs = 150.0;       // an onset left unmatched
constexpr double kTicksPerQuarter = 480.0;  // clocks of a quarter note in a song
// Mel-cepstral distortion as voice_measures::laggedMelCepstralDistortion takes it: warping
// 0.455, log power floored at 1e-8 of the frame's largest bin, 5 ms frames (the
// melCepstra default), the best lag within 5 ms either way in steps of 0.5 ms.
constexpr double kMcdAlpha = 0.455;
constexpr double kMcdFloor = 1e-8;
constexpr double kMcdHopMs = 5.0;
constexpr double kLagStepMs = 0.5;
constexpr long kPhases = 10;      // lag steps in one frame period
constexpr long kMaxLagSteps = 10;  // 5 ms
constexpr double kGlideMs = 150.0;          // a note's frames this near its ends: where glides are
constexpr double kBigCents = 100.0;         // an F0 error of a semitone or more

struct Figures {
    bool ok = false;
    double onsetMs = 0, f0Median = 0, f0P90 = 0, f0BigNearEnds = 0, nearEnds = 0, voicing = 0, mcd = 0, voiced = 0, realVoiced = 0;
    long matched = 0, notes = 0, silentNotes = 0;
};

struct Sung {
    double onMs = 0, endMs = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Real note onsets: the starts of the labels' vowels and ん.
std::vector<double> labelOnsets(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<analysis::Phone> phones;
    std::string why;
    std::vector<double> out;
    if (!in || !analysis::parseLabels(in, &phones, &why)) return out;
    for (const analysis::Phone& p : phones)
        if (p.name == "a" || p.name == "i" || p.name == "u" || p.name == "e" || p.name == "o" || p.name == "N")
            out.push_back(p.startMs);
    return out;
}

// Matches render onsets s to real onsets r in order, given the offset; pairs (i, j).
std::vector<std::pair<size_t, size_t>> matchOnsets(const std::vector<double>& s, const std::vector<double>& r,
                                                   double offset) {
    const size_t n = s.size(), m = r.size();
    std::vector<double> cost((n + 1) * (m + 1), 0.0);
    std::vector<char> step((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) { return i * (m + 1) + j; };
    for (size_t i = 1; i <= n; ++i) cost[at(i, 0)] = i * kSkipCostMs, step[at(i, 0)] = 1;
    for (size_t j = 1; j <= m; ++j) cost[at(0, j)] = j * kSkipCostMs, step[at(0, j)] = 2;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const double match = cost[at(i - 1, j - 1)] + std::fabs(r[j - 1] - s[i - 1] - offset);
            const double skipS = cost[at(i - 1, j)] + kSkipCostMs, skipR = cost[at(i, j - 1)] + kSkipCostMs;
            double best = match;
            char how = 0;
            if (skipS < best) best = skipS, how = 1;
            if (skipR < best) best = skipR, how = 2;
            cost[at(i, j)] = best;
            step[at(i, j)] = how;
        }
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = n, j = m; i > 0 || j > 0;) {
        const char how = step[at(i, j)];
        if (how == 0) pairs.emplace_back(--i, --j);
        else if (how == 1) --i;
        else --j;
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

// Recording time (ms) of render time t through the anchors (render, recording) in order.
double mapTime(const std::vector<std::pair<double, double>>& anchors, double offset, double t) {
    if (anchors.empty() || t <= anchors.front().first) return t + (anchors.empty() ? offset : anchors.front().second - anchors.front().first);
    if (t >= anchors.back().first) return t + anchors.back().second - anchors.back().first;
    const auto it = std::upper_bound(anchors.begin(), anchors.end(), std::make_pair(t, -1e300));
    const auto& [t1, u1] = *it;
    const auto& [t0, u0] = *(it - 1);
    return t1 > t0 ? u0 + (t - t0) / (t1 - t0) * (u1 - u0) : u0;
}

// Imports and renders `score` against `oto` (absolute); the notes and the signal.
bool importAndRender(const std::string& score, const std::string& oto, const std::string& dir,
                     std::vector<Sung>* notes, std::vector<double>* signal) {
    std::ifstream in(score, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    koe_import::ImportOptions options;
    options.voicebankPath = oto;
    koe_import::ImportResult imported;
    std::string why;
    if (!in || !koe_import::importScore(bytes.str(), score, options, &imported, &why)) {
        std::fprintf(stderr, "bench_sing: %s: %s\n", score.c_str(), why.c_str());
        return false;
    }
    const std::string song = dir + "/song.txt";
    std::ofstream(song, std::ios::binary) << imported.sequence;
    randomSeed(1);
    RenderJob job;
    // koe's lines about lyrics the table lacks (the synthetic voicebank lacks many) are
    // counted as mute notes instead.
    std::fflush(stderr);
    const int savedErr = dup(fileno(stderr));
    FILE* devNull = std::freopen("/dev/null", "w", stderr);
    const bool rendered = devNull != nullptr && setUpEngine(job, song) && assembleSong(job) && synthesizeSong(job);
    std::fflush(stderr);
    dup2(savedErr, fileno(stderr));
    close(savedErr);
    if (!rendered) {
        std::fprintf(stderr, "bench_sing: %s: the render failed\n", score.c_str());
        return false;
    }
    int32_t samples = 0;
    const double* y = straightSynthGetSignal(job.synth, &samples);
    signal->assign(y, y + samples);
    const double msPerTick = 60000.0 / (job.tempo * kTicksPerQuarter);
    notes->clear();
    for (const auto& [clock, n] : job.noteList()->notes()) {
        if (n->lyric.empty()) continue;
        notes->push_back({clock * msPerTick, static_cast<double>(n->endFrame)});
    }
    return true;
}

Figures measure(const std::string& base, const std::string& oto, const std::string& dir,
                const std::vector<double>& realF0,
                const std::vector<voice_measures::MelCepstra>& realCeps, ThreadPool* pool) {
    Figures f;
    std::vector<Sung> notes;
    std::vector<double> y;
    if (!importAndRender(base + ".musicxml", oto, dir, &notes, &y) || notes.empty()) return f;
    // Notes the voicebank lacks sound nothing; koe's plan still times them.
    const std::vector<double> r = labelOnsets(base + ".lab");
    std::vector<double> s;
    for (const Sung& n : notes) s.push_back(n.onMs);
    if (r.empty()) return f;
    double offset = r.front() - s.front();
    std::vector<std::pair<size_t, size_t>> pairs;
    for (int round = 0; round < 2; ++round) {
        pairs = matchOnsets(s, r, offset);
        std::vector<double> d;
        for (auto [i, j] : pairs) d.push_back(r[j] - s[i]);
        if (!d.empty()) offset = percentile(d, 0.5);
    }
    std::vector<std::pair<double, double>> anchors;
    double onsetSum = 0.0;
    for (auto [i, j] : pairs) {
        onsetSum += std::fabs(r[j] - s[i] - offset);
        if (anchors.empty() || s[i] > anchors.back().first) anchors.emplace_back(s[i], r[j]);
    }
    f.matched = static_cast<long>(pairs.size());
    f.notes = static_cast<long>(notes.size());
    f.onsetMs = pairs.empty() ? 0.0 : onsetSum / static_cast<double>(pairs.size());

    const std::vector<double> f0 = analysis::estimateF0(y.data(), static_cast<long>(y.size()), kRate, {}, pool);
    std::vector<double> cents;
    long big = 0, bigNearEnds = 0, both = 0, bothNearEnds = 0;
    long frames = 0, agree = 0, voiced = 0, realVoiced = 0;
    for (const Sung& n : notes) {
        long noteVoiced = 0;
        for (long t = std::lround(n.onMs); t < std::lround(n.endMs); ++t) {
            noteVoiced += t >= 0 && t < static_cast<long>(f0.size()) && f0[t] > 0.0 ? 1 : 0;
            const long u = std::lround(mapTime(anchors, offset, static_cast<double>(t)));
            if (t < 0 || t >= static_cast<long>(f0.size()) || u < 0 || u >= static_cast<long>(realF0.size())) continue;
            const bool a = f0[t] > 0.0, b = realF0[u] > 0.0;
            ++frames;
            agree += a == b ? 1 : 0;
            voiced += a ? 1 : 0;
            realVoiced += b ? 1 : 0;
            if (!a || !b) continue;
            const double e = std::fabs(1200.0 * std::log2(f0[t] / realF0[u]));
            cents.push_back(e);
            ++both;
            const bool nearEnds = t < n.onMs + kGlideMs || t >= n.endMs - kGlideMs;
            bothNearEnds += nearEnds ? 1 : 0;
            if (e > kBigCents) {
                ++big;
                bigNearEnds += nearEnds ? 1 : 0;
            }
        }
        f.silentNotes += noteVoiced == 0 ? 1 : 0;
    }
    if (frames == 0) return f;
    f.f0Median = percentile(cents, 0.5);
    f.f0P90 = percentile(cents, 0.9);
    f.f0BigNearEnds = big > 0 ? static_cast<double>(bigNearEnds) / big : 0.0;
    f.nearEnds = both > 0 ? static_cast<double>(bothNearEnds) / both : 0.0;
    f.voicing = static_cast<double>(agree) / frames;
    f.voiced = static_cast<double>(voiced) / frames;
    f.realVoiced = static_cast<double>(realVoiced) / frames;

    // Mel-cepstra of the render every 5 ms against the recording's at the mapped time plus
    // one lag for the whole song, in steps of half a millisecond.
    const voice_measures::MelCepstra test = voice_measures::melCepstra(y, kRate, kMcdAlpha, kMcdFloor);
    double best = 1e300;
    for (long lag = -kMaxLagSteps; lag <= kMaxLagSteps; ++lag) {
        voice_measures::MelCepstra reference;
        std::vector<bool> only(test.c.size(), false);
        reference.c.assign(test.c.size(), std::vector<double>(voice_measures::MelCepstra::kOrder + 1, 0.0));
        reference.energyDb.assign(test.c.size(), -1e300);
        for (size_t k = 0; k < test.c.size(); ++k) {
            const long q = std::lround(mapTime(anchors, offset, static_cast<double>(k) * kMcdHopMs) / kLagStepMs) + lag;
            const voice_measures::MelCepstra& phase = realCeps[static_cast<size_t>(((q % kPhases) + kPhases) % kPhases)];
            const long at = q >= 0 ? q / kPhases : -1;
            if (at < 0 || at >= static_cast<long>(phase.c.size())) continue;
            reference.c[k] = phase.c[static_cast<size_t>(at)];
            reference.energyDb[k] = phase.energyDb[static_cast<size_t>(at)];
            only[k] = true;
        }
        best = std::min(best, voice_measures::melCepstralDistortion(reference, test, &only));
    }
    // Of the log power: twice the figure of the log amplitude's cepstra.
    best *= 2.0;
    f.mcd = best < 1e300 ? best : 0.0;
    f.ok = true;
    return f;
}

void printRow(FILE* out, const char* song, const char* bank, const Figures& f) {
    std::fprintf(out, "  %-8s %-10s %7.1f %8.1f %8.1f %8.3f %6.3f %8.3f %7.2f %7.3f %7.3f %5ld/%-5ld %4ld\n", song, bank,
                 f.onsetMs, f.f0Median, f.f0P90, f.f0BigNearEnds, f.nearEnds, f.voicing, f.mcd, f.voiced, f.realVoiced, f.matched, f.notes, f.silentNotes);
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = "/work/shared/corpora/pjs";
    int first = 41, last = 50;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
            corpus = argv[++i];
        } else if (std::strcmp(argv[i], "--songs") == 0 && i + 1 < argc &&
                   std::sscanf(argv[++i], "%d-%d", &first, &last) == 2 && first >= 1 && last >= first) {
        } else {
            std::fprintf(stderr, "usage: bench_sing [--corpus DIR] [--songs FIRST-LAST]\n");
            return 2;
        }
    }
    if (last >= 81) {
        std::fprintf(stderr, "bench_sing: songs 81-100 are kept for acceptance tests\n");
        return 2;
    }
    if (access(corpus.c_str(), R_OK) != 0) {
        std::printf("bench_sing: no corpus at %s (pass --corpus DIR); nothing measured\n", corpus.c_str());
        return 0;
    }
    const std::string banks[2][2] = {{"real", KOE_BINARY_DIR "/examples/voicebank-real/oto.ini"},
                                     {"synthetic", KOE_BINARY_DIR "/examples/voicebank/oto.ini"}};
    char dirTemplate[] = "/tmp/koe-bench-sing-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return 1;
    const std::string dir = dirTemplate;
    FILE* quiet = std::fopen("/dev/null", "w");
    setProgressStream(quiet);
    spSetPrinterStream(quiet);
    FILE* out = fdopen(dup(fileno(stdout)), "w");
    if (out == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the reader's messages
    ThreadPool pool(defaultThreadCount());

    std::fprintf(out, "bench_sing: songs %03d-%03d of %s, imported and rendered with each voicebank\n", first, last,
                 corpus.c_str());
    std::fprintf(out, "  %-8s %-10s %7s %8s %8s %8s %6s %8s %7s %7s %7s %11s %4s\n", "song", "voicebank", "onset",
                 "F0 med", "F0 p90", ">1 st", "(all)", "voicing", "MCD", "voiced", "(real)", "matched", "mute");
    std::fprintf(out, "  %-8s %-10s %7s %8s %8s %8s %6s %8s %7s %7s %7s %11s %4s\n", "", "", "ms", "cents", "cents",
                 "at ends", "", "agree",
                 "dB", "share", "share", "notes", "");
    std::fflush(out);
    Figures sum[2];
    int counted[2] = {0, 0};
    for (int song = first; song <= last; ++song) {
        char name[16];
        std::snprintf(name, sizeof name, "pjs%03d", song);
        const std::string base = corpus + "/" + name + "/" + name;
        analysis::Recording real;
        std::string why;
        if (!analysis::readRecording(base + "_song.wav", kRate, &real, &why)) {
            std::fprintf(stderr, "bench_sing: %s_song.wav: %s; skipped\n", base.c_str(), why.c_str());
            continue;
        }
        const std::vector<double> realF0 =
            analysis::estimateF0(real.samples.data(), static_cast<long>(real.samples.size()), kRate, {}, &pool);
        // The recording's mel-cepstra at every half millisecond: kPhases sets of 5 ms frames.
        std::vector<voice_measures::MelCepstra> realCeps;
        for (long p = 0; p < kPhases; ++p)
            realCeps.push_back(voice_measures::melCepstra(real.samples, kRate, kMcdAlpha, kMcdFloor,
                                                          std::lround(p * kLagStepMs * kRate / 1000.0)));
        for (int b = 0; b < 2; ++b) {
            const Figures f = measure(base, banks[b][1], dir, realF0, realCeps, &pool);
            if (!f.ok) {
                std::fprintf(out, "  %-8s %-10s not measured\n", name, banks[b][0].c_str());
                continue;
            }
            printRow(out, name, banks[b][0].c_str(), f);
            std::fflush(out);
            Figures& t = sum[b];
            t.onsetMs += f.onsetMs, t.f0Median += f.f0Median, t.f0P90 += f.f0P90, t.f0BigNearEnds += f.f0BigNearEnds, t.nearEnds += f.nearEnds, t.voicing += f.voicing;
            t.mcd += f.mcd, t.voiced += f.voiced, t.realVoiced += f.realVoiced;
            t.matched += f.matched, t.notes += f.notes, t.silentNotes += f.silentNotes;
            ++counted[b];
        }
    }
    for (int b = 0; b < 2; ++b) {
        if (counted[b] == 0) continue;
        Figures m = sum[b];
        const double k = counted[b];
        m.onsetMs /= k, m.f0Median /= k, m.f0P90 /= k, m.f0BigNearEnds /= k, m.nearEnds /= k, m.voicing /= k, m.mcd /= k, m.voiced /= k, m.realVoiced /= k;
        printRow(out, "mean", banks[b][0].c_str(), m);
    }
    std::fflush(out);
    std::remove((dir + "/song.txt").c_str());
    rmdir(dir.c_str());
    return counted[0] > 0 ? 0 : 1;
}
