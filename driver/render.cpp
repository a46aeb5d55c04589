#include "driver/render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "driver/render_job.h"
#include "driver/row_stream.h"
#include "driver/song_plan.h"
#include "sequence/messages.h"
#include "sequence/note_manager.h"
#include "signal/atomic_file.h"
#include "signal/audio_writer.h"
#include "signal/input_file.h"
#include "signal/memory_limit.h"
#include "signal/printer.h"
#include "signal/sample_spool.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"
#include "straight/records.h"
#include "straight/synthesis.h"
#include "voicebank/analysis_timing.h"

namespace {

// The song is rendered this many frames past the end of its last note.
constexpr int64_t kTailFrames = 500;
// Memory whatever the song: the program, its libraries and the synthesis's tables.
constexpr double kBaseBytes = 24.0 * 1024 * 1024;
// Memory of each thread: its stack, its synthesis tables and pulses in flight, the rows it
// mixes and the analysis it may be decoding beside the others (measured: about 1.2 MiB).
constexpr double kThreadBytes = 1.5 * 1024 * 1024;
// Memory of the output whatever the length, beside the synthesis's window of unfinished
// samples: the spool's held samples (0.5 MiB) and the writer's stretch (256 Ki doubles
// read back and their 16-bit samples, 2.5 MiB).
constexpr double kOutputBytes = 3.0 * 1024 * 1024;
// Bytes of a 16-bit WAVE file beyond its samples (the header libsndfile writes).
constexpr double kWaveHeaderBytes = 44.0;

// Output samples of `frames` frames at `fs` Hz and `frameShiftMs` (the song runs up to a
// second past its last frame).
double outputSamples(int64_t frames, double fs, double frameShiftMs) {
    return static_cast<double>(frames) * frameShiftMs / 1000.0 * fs + fs;
}

}  // namespace

double renderBytesNeeded(int64_t frames, int32_t rowLength, double fs, double frameShiftMs,
                         double analysisBytes, int threads) {
    // Per frame: the F0 contour, the frame's plan, its note while the plan is made and the
    // synthesis's per-frame F0 data.
    const double perFrame = 2.0 * sizeof(double) + sizeof(FramePlan) + sizeof(void*);
    // Whatever the length: each thread's rows, the analyses decoded at once (those a block
    // reads, at least the store's keep), the program, each thread's share and the output's
    // window and writer (the samples themselves wait on disk, renderDiskBytesNeeded).
    // The output's window grows with the rate and the frame period: a block's span.
    const double window = xstraightSynthWindowSamples(2L * (rowLength - 1), fs, frameShiftMs,
                                                      RowStream::kRowBlockFrames, threads) *
                          sizeof(double);
    const double fixed = RowStream::bufferBytes(rowLength, rowLength, threads) +
                         std::max(analysisBytes, static_cast<double>(SongPlan::kKeepBytes)) + kBaseBytes +
                         kThreadBytes * std::max(1, threads) + kOutputBytes + window;
    return static_cast<double>(frames) * perFrame + fixed;
}

double renderDiskBytesNeeded(int64_t frames, double fs, double frameShiftMs, bool withOutput) {
    const double samples = outputSamples(frames, fs, frameShiftMs);
    const double spool = samples * sizeof(double);
    return withOutput ? spool + samples * sizeof(int16_t) + kWaveHeaderBytes : spool;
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

namespace {

// The directories the spool may go to, in order: the job's, then $TMPDIR, then /tmp.
std::vector<std::string> spoolDirectories(const RenderJob& job) {
    std::vector<std::string> dirs;
    if (!job.spoolDirectory.empty()) dirs.push_back(job.spoolDirectory);
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] != '\0') dirs.emplace_back(tmp);
    dirs.emplace_back("/tmp");
    return dirs;
}

// Opens the job's spool in the first directory that takes it; false with a message when
// none does.
bool openSpool(RenderJob& job) {
    job.samples = std::make_unique<SampleSpool>();
    int error = 0;
    for (const std::string& dir : spoolDirectories(job)) {
        if (job.samples->open(dir)) {
            job.spoolDirectory = dir;
            return true;
        }
        error = job.samples->error();
    }
    std::cerr << "koe: cannot make a temporary file for the samples (in the output's directory, $TMPDIR or "
                 "/tmp): "
              << std::strerror(error) << '\n';
    job.samples.reset();
    return false;
}

int spoolWrite(const double* samples, long count, void* userData) {
    return static_cast<SampleSpool*>(userData)->append(samples, count) ? 1 : 0;
}

}  // namespace

bool synthesizeSong(RenderJob& job) {
    // An analysis file sets the synthesis's rate and frame period, which may ask for far
    // more samples than the set-up's. Unusable values are left to the synthesis to refuse.
    if (job.plan == nullptr) return false;
    SongPlan& plan = *job.plan;
    const int64_t frames = static_cast<int64_t>(plan.frames.size());
    const double fs = job.config->params.samplingFrequency;
    const double shiftMs = job.config->params.frameShiftMs;
    const bool usable = std::isfinite(fs) && fs > 0 && std::isfinite(shiftMs) && shiftMs > 0;
    if (usable) {
        // A block reads its note's analysis and the next one's, decoded whole.
        const double analyses = plan.store != nullptr ? 2.0 * plan.store->largestBytes() : 0.0;
        const double needed = renderBytesNeeded(frames, plan.specLength, fs, shiftMs, analyses, defaultThreadCount());
        if (needed > renderMemoryLimit(job)) {
            std::cout << msg::kSongTooLong << '\n';
            reportSongTooLong(frames, needed, renderMemoryLimit(job));
            return false;
        }
    }
    if (!openSpool(job)) return false;
    if (usable) {
        // The samples wait on disk until the peak is known; the output may share that disk.
        const bool withOutput = job.outputDevice != 0 && job.outputDevice == job.samples->device();
        const double needed = renderDiskBytesNeeded(frames, fs, shiftMs, withOutput);
        const double free = job.samples->freeBytes();
        if (free >= 0 && needed > free) {
            constexpr double kMiB = 1024.0 * 1024.0;
            std::cout << msg::kSongTooLong << '\n';
            std::cerr << "koe: the song is too long to render: it needs about " << std::llround(needed / kMiB)
                      << " MiB of disk space in " << job.spoolDirectory << ", more than the "
                      << std::llround(free / kMiB) << " MiB free there\n";
            job.samples.reset();
            return false;
        }
    }
    RowStream rows(plan, defaultThreadCount(), job.cancel);
    const SynthSampleSink sink{spoolWrite, job.samples.get(), 0};
    if (straightSynthComputeToSink(job.config, job.source, rows.source(), &sink, job.synth, 0.5, 1.0, 1.0) < 0 ||
        !job.samples->flush()) {
        if (job.samples->error() != 0) {
            std::cerr << "koe: cannot keep the samples in " << job.spoolDirectory << ": "
                      << std::strerror(job.samples->error()) << '\n';
        }
        job.samples.reset();
        return false;
    }
    return true;
}

bool writeSong(RenderJob& job, AtomicFile& output) {
    if (!output.isOpen()) return false;
    SampleSpool* spool = job.samples.get();
    if (job.config == nullptr || spool == nullptr) {
        output.abandon();
        return false;
    }
    // The second pass: every sample divided by the song's peak when it is above 1, as
    // normalizePeak divides the signal held whole.
    const double peak = spool->peak();
    auto read = [spool, peak](long start, long count, double* dst) {
        if (!spool->read(start, count, dst)) return false;
        if (peak != 1.0) {
            for (long i = 0; i < count; ++i) dst[i] /= peak;
        }
        return true;
    };
    const long written = spWriteAudioStreamToFile("output_wav", &output, read, spool->length(),
                                                  job.config->params.samplingFrequency, 16, 1.0);
    output.abandon();
    if (written > 0) return true;
    spMessage("Cannot write audio file: %s\n", output.path().c_str());
    return false;
}

bool writeSong(RenderJob& job, const std::string& outputPath) {
    AtomicFile output;
    return straightOpenSynthAudioFile(outputPath.c_str(), &output) == 1 && writeSong(job, output);
}

void placeSpoolBeside(RenderJob& job, const AtomicFile& output, bool isFile) {
    // The spool goes beside the output: a place the user chose for a file of this song, on a
    // disk (where $TMPDIR is often memory), known writable. A device or pipe as the output
    // leaves it to $TMPDIR or /tmp.
    struct stat target{};
    const bool inPlace = !isFile || (stat(output.path().c_str(), &target) == 0 && !S_ISREG(target.st_mode));
    if (job.spoolDirectory.empty() && !inPlace) {
        const std::filesystem::path parent = std::filesystem::path(output.path()).parent_path();
        job.spoolDirectory = parent.empty() ? "." : parent.string();
    }
    struct stat temporary{};
    if (output.isOpen() && fstat(output.fd(), &temporary) == 0) {
        job.outputDevice = static_cast<uint64_t>(temporary.st_dev);
    }
}

int64_t songLength(const RenderJob& job) { return job.samples != nullptr ? job.samples->length() : 0; }

bool songIsSilent(const RenderJob& job) {
    const SampleSpool* spool = job.samples.get();
    if (spool == nullptr || spool->length() == 0) return true;
    const double peak = spool->peak();
    auto scaled = [peak](double x) { return peak != 1.0 ? x / peak : x; };
    return spSampleTo16(scaled(spool->highest()), 1.0) == 0 && spSampleTo16(scaled(spool->lowest()), 1.0) == 0;
}

namespace {

void reportOutputIsInput(const std::string& path) {
    std::cerr << "koe: " << path << " is also an input of this render; it was left as it was\n";
}

}  // namespace

bool refuseOutputOverInput(AtomicFile& output) {
    if (!spIsInputPath(output.path())) return false;
    spMessage("Cannot write audio file: %s\n", output.path().c_str());
    reportOutputIsInput(output.path());
    output.abandon();
    return true;
}

void explainFailedWrite(const AtomicFile& output) {
    if (output.error() == kErrorTargetIsInput) reportOutputIsInput(output.path());
}

bool render(RenderJob& job, AtomicFile& output) {
    // The song and the table are read by now: an output over either is refused at once.
    if (refuseOutputOverInput(output)) return false;
    placeSpoolBeside(job, output, true);
    if (assembleSong(job) && synthesizeSong(job) && writeSong(job, output)) return true;
    explainFailedWrite(output);
    output.abandon();
    return false;
}

bool render(RenderJob& job, const std::string& outputPath) {
    AtomicFile output;
    return straightOpenSynthAudioFile(outputPath.c_str(), &output) == 1 && render(job, output);
}
