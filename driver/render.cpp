#include "driver/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "driver/render_job.h"
#include "driver/row_stream.h"
#include "driver/song_plan.h"
#include "sequence/messages.h"
#include "sequence/note_manager.h"
#include "signal/memory_limit.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"
#include "straight/records.h"
#include "voicebank/analysis_timing.h"

namespace {

// The song is rendered this many frames past the end of its last note.
constexpr int64_t kTailFrames = 500;
// Memory whatever the song: the program, its libraries and the synthesis's tables.
constexpr double kBaseBytes = 24.0 * 1024 * 1024;
// Memory of each thread: its stack, its synthesis tables and pulses in flight, the rows it
// mixes and the analysis it may be decoding beside the others (measured: about 1.2 MiB).
constexpr double kThreadBytes = 1.5 * 1024 * 1024;
}  // namespace

double renderBytesNeeded(int64_t frames, int32_t rowLength, double fs, double frameShiftMs,
                         double analysisBytes, int threads) {
    // Per frame: the F0 contour, the frame's plan, its note while the plan is made and the
    // synthesis's per-frame F0 data.
    const double perFrame = 2.0 * sizeof(double) + sizeof(FramePlan) + sizeof(void*);
    // Per output sample (the song runs up to a second past its last frame): the signal in
    // doubles (it is written out a few thousand samples at a time).
    const double samples = static_cast<double>(frames) * frameShiftMs / 1000.0 * fs + fs;
    const double perSample = sizeof(double);
    // Whatever the length: each thread's rows, the analyses decoded at once (those a block
    // reads, at least the store's keep), the program and each thread's share.
    const double fixed = RowStream::bufferBytes(rowLength, rowLength, threads) +
                         std::max(analysisBytes, static_cast<double>(SongPlan::kKeepBytes)) + kBaseBytes +
                         kThreadBytes * std::max(1, threads);
    return static_cast<double>(frames) * perFrame + samples * perSample + fixed;
}

double renderMemoryLimit(const RenderJob& job) {
    if (job.memoryLimitBytes > 0) return job.memoryLimitBytes;
    return spMemoryLimitBytes();
}

namespace {

// The rate and frame period the synthesis may end with, for the check before the
// analyses are loaded: the largest usable ones the song's analyses set (read from their
// headers), or the set-up's when none of them sets any. The check after the loads uses the
// values the last load left, one of these.
void synthesisTimingBound(const RenderJob& job, double* fs, double* shiftMs) {
    double rate = 0.0, shift = 0.0;
    bool any = false;
    if (const NoteManager* notes = job.noteList()) {
        std::unordered_set<std::string> seen;
        for (const auto& entry : notes->notes()) {
            const std::string& lyric = entry.second->lyric;
            if (!seen.insert(lyric).second) continue;
            AnalysisTiming t;
            if (!peekAnalysisTiming(job.analysisDir + lyric + ".stf", &t)) continue;
            any = true;
            if (std::isfinite(t.samplingFrequency) && t.samplingFrequency > rate) rate = t.samplingFrequency;
            if (std::isfinite(t.frameShiftMs) && t.frameShiftMs > shift) shift = t.frameShiftMs;
        }
    }
    *fs = any && rate > 0 ? rate : job.config->params.samplingFrequency;
    *shiftMs = std::max(shift, job.configParams.frameShiftMs);
}

// The English line beside the "song too long" message: frames, or memory against the limit.
void reportSongTooLong(int64_t frames, double neededBytes, double limitBytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    if (frames > INT32_MAX) {
        std::cerr << "koe: the song is too long to render: " << frames << " frames, more than "
                  << INT32_MAX << '\n';
    } else {
        std::cerr << "koe: the song is too long to render: it needs about " << std::llround(neededBytes / kMiB)
                  << " MiB, more than the " << std::llround(limitBytes / kMiB) << " MiB this machine allows\n";
    }
}

}  // namespace

bool assembleSong(RenderJob& job) {
    if (!(job.tempo > 0) || !std::isfinite(job.tempo)) {
        std::cout << msg::kBadTempo << '\n';
        std::cerr << "koe: the tempo " << job.tempo << " is not a positive number; nothing rendered\n";
        return false;
    }
    const int64_t frameCount = static_cast<int64_t>(job.lastFrame) + kTailFrames;
    if (frameCount <= 0) {
        std::cout << msg::kNothingToRender << '\n';
        std::cerr << "koe: the song ends before it starts; no frames to render\n";
        return false;
    }
    const int32_t rowLength = job.config->params.fftLength / 2 + 1;
    // The analyses set the synthesis's rate and frame period: this check takes the largest
    // the song's analyses give, so that a song they make too long is refused before the
    // plan is made; synthesizeSong checks again with the values and analysis sizes the
    // loads actually leave.
    double fs = 0.0, shiftMs = 0.0;
    synthesisTimingBound(job, &fs, &shiftMs);
    const double needed = renderBytesNeeded(frameCount, rowLength, fs, shiftMs, 0.0, defaultThreadCount());
    if (frameCount > INT32_MAX || needed > renderMemoryLimit(job)) {
        std::cout << msg::kSongTooLong << '\n';
        reportSongTooLong(frameCount, needed, renderMemoryLimit(job));
        return false;
    }
    job.plan = std::make_unique<SongPlan>();
    return job.plan->build(job, static_cast<int32_t>(frameCount));
}

void normalizePeak(double* samples, int32_t length, ThreadPool* pool) {
    if (samples == nullptr) return;
    // Stretches of a million samples: the maximum and the divisions do not depend on how
    // the signal is split.
    constexpr long kStretch = 1L << 20;
    const long stretches = (static_cast<long>(length) + kStretch - 1) / kStretch;
    auto forEachStretch = [&](const std::function<void(long from, long to)>& work) {
        auto one = [&](long k, int) { work(k * kStretch, std::min<long>(length, (k + 1) * kStretch)); };
        if (pool != nullptr) {
            pool->parallelFor(stretches, one);
        } else {
            for (long k = 0; k < stretches; ++k) one(k, 0);
        }
    };
    std::vector<double> peaks(static_cast<size_t>(stretches), 1.0);
    forEachStretch([&](long from, long to) {
        double& peak = peaks[static_cast<size_t>(from / kStretch)];
        for (long n = from; n < to; ++n) {
            if (std::fabs(samples[n]) > peak) peak = std::fabs(samples[n]);
        }
    });
    double peak = 1.0;
    for (double p : peaks) peak = std::max(peak, p);
    if (peak == 1.0) return;
    forEachStretch([&](long from, long to) {
        for (long n = from; n < to; ++n) samples[n] /= peak;
    });
}

bool synthesizeSong(RenderJob& job) {
    // An analysis file sets the synthesis's rate and frame period, which may ask for far
    // more samples than the set-up's. Unusable values are left to the synthesis to refuse.
    if (job.plan == nullptr) return false;
    SongPlan& plan = *job.plan;
    const int64_t frames = static_cast<int64_t>(plan.frames.size());
    const double fs = job.config->params.samplingFrequency;
    const double shiftMs = job.config->params.frameShiftMs;
    if (std::isfinite(fs) && fs > 0 && std::isfinite(shiftMs) && shiftMs > 0) {
        // A block reads its note's analysis and the next one's, decoded whole.
        const double analyses = plan.store != nullptr ? 2.0 * plan.store->largestBytes() : 0.0;
        const double needed = renderBytesNeeded(frames, plan.specLength, fs, shiftMs, analyses, defaultThreadCount());
        if (needed > renderMemoryLimit(job)) {
            std::cout << msg::kSongTooLong << '\n';
            reportSongTooLong(frames, needed, renderMemoryLimit(job));
            return false;
        }
    }
    RowStream rows(plan, defaultThreadCount(), job.cancel);
    if (straightSynthComputeStreamed(job.config, job.source, rows.source(), job.synth, 0.5, 1.0, 1.0) != 1) {
        return false;
    }
    int32_t length = 0;
    double* samples = straightSynthGetSignal(job.synth, &length);
    normalizePeak(samples, length, rows.pool());
    return true;
}

bool writeSong(RenderJob& job, AtomicFile& output) {
    return straightWriteSynthAudioOutput(job.config, job.synth, &output, "output_wav", 16) == 1;
}

bool writeSong(RenderJob& job, const std::string& outputPath) {
    return straightWriteSynthAudioFile(job.config, job.synth, outputPath.c_str(), "output_wav", 16) == 1;
}

bool render(RenderJob& job, AtomicFile& output) {
    if (assembleSong(job) && synthesizeSong(job) && writeSong(job, output)) return true;
    output.abandon();
    return false;
}

bool render(RenderJob& job, const std::string& outputPath) {
    AtomicFile output;
    return straightOpenSynthAudioFile(outputPath.c_str(), &output) == 1 && render(job, output);
}
