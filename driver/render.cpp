#include "driver/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "driver/block_assembler.h"
#include "driver/render_job.h"
#include "driver/song_plan.h"
#include "sequence/messages.h"
#include "signal/memory_limit.h"
#include "straight/records.h"

namespace {

// The song is rendered this many frames past the end of its last note.
constexpr int64_t kTailFrames = 500;
// Sampling rate the first memory check assumes, before any analysis file is read.
constexpr double kAssumedRateHz = 96000.0;

// Makes every row of the song straight into the job's two matrices, a block at a time.
bool fillMatrices(RenderJob& job, SongPlan& plan) {
    BlockAssembler assembler(plan);
    DoubleMatrix* ap = job.source->ap;
    DoubleMatrix* spectrum = job.specgram->specgram;
    const int32_t frames = static_cast<int32_t>(plan.frames.size());
    if (ap == nullptr || spectrum == nullptr || ap->rows != frames || spectrum->rows != frames ||
        ap->cols != plan.apLength || spectrum->cols != plan.specLength) {
        return false;
    }
    for (int32_t first = 0; first < frames; first += SongPlan::kBlockFrames) {
        const int32_t count = std::min(SongPlan::kBlockFrames, frames - first);
        if (!assembler.fill(first, count, ap->data + first, spectrum->data + first)) return false;
    }
    return true;
}

}  // namespace

double renderBytesNeeded(int64_t frames, int32_t rowLength, double fs, double frameShiftMs) {
    // Two matrices of rows and the F0 contour; during synthesis the buffer, the
    // sample-to-frame map and the output signal (three doubles per output sample), which
    // run up to a second past the song.
    const double samples = static_cast<double>(frames) * frameShiftMs / 1000.0 * fs + fs;
    return (static_cast<double>(frames) * (2.0 * rowLength + 1.0) + 3.0 * samples) * 8.0;
}

double renderMemoryLimit(const RenderJob& job) {
    if (job.memoryLimitBytes > 0) return job.memoryLimitBytes;
    return spMemoryLimitBytes();
}

namespace {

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
    // The synthesis may run at a higher rate than the set-up's when an analysis says so;
    // 96 kHz bounds what the voicebanks in use carry. synthesizeSong checks again with the
    // rate and frame period the analyses actually set.
    const double needed =
        renderBytesNeeded(frameCount, rowLength, kAssumedRateHz, job.configParams.frameShiftMs);
    if (frameCount > INT32_MAX || needed > renderMemoryLimit(job)) {
        std::cout << msg::kSongTooLong << '\n';
        reportSongTooLong(frameCount, needed, renderMemoryLimit(job));
        return false;
    }
    const int32_t frames = static_cast<int32_t>(frameCount);
    straightSourceAllocF0(job.config, job.source, frames);
    straightSourceAllocAp(job.config, job.source, frames);
    straightSpecgramAlloc(job.config, job.specgram, frames);
    job.plan = std::make_unique<SongPlan>();
    if (!job.plan->build(job, frames)) return false;
    return fillMatrices(job, *job.plan);
}

void normalizePeak(double* samples, int32_t length) {
    if (samples == nullptr) return;
    double peak = 1.0;
    for (int32_t n = 0; n < length; ++n) {
        if (std::fabs(samples[n]) > peak) peak = std::fabs(samples[n]);
    }
    if (peak == 1.0) return;
    for (int32_t n = 0; n < length; ++n) samples[n] /= peak;
}

bool synthesizeSong(RenderJob& job) {
    // An analysis file sets the synthesis's rate and frame period, which may ask for far
    // more samples than the set-up's. Unusable values are left to the synthesis to refuse.
    const double fs = job.config->params.samplingFrequency;
    const double shiftMs = job.config->params.frameShiftMs;
    if (std::isfinite(fs) && fs > 0 && std::isfinite(shiftMs) && shiftMs > 0) {
        const double needed = renderBytesNeeded(straightSpecgramGetFrameCount(job.specgram),
                                                straightSpecgramGetOrder(job.specgram), fs, shiftMs);
        if (needed > renderMemoryLimit(job)) {
            std::cout << msg::kSongTooLong << '\n';
            reportSongTooLong(straightSpecgramGetFrameCount(job.specgram), needed, renderMemoryLimit(job));
            return false;
        }
    }
    if (straightSynthCompute(job.config, job.source, job.specgram, job.synth, 0.5, 1.0, 1.0) != 1) {
        return false;
    }
    int32_t length = 0;
    double* samples = straightSynthGetSignal(job.synth, &length);
    normalizePeak(samples, length);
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
