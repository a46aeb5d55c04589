#include "driver/render.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "driver/frame_buffer.h"
#include "driver/frame_mapping.h"
#include "driver/pitch_curves.h"
#include "driver/render_job.h"
#include "sequence/event_manager.h"
#include "sequence/messages.h"
#include "sequence/note.h"
#include "sequence/note_manager.h"
#include "straight/records.h"
#include "voicebank/analysis_cache.h"

namespace {

// The song is rendered this many frames past the end of its last note.
constexpr int64_t kTailFrames = 500;
// Gender factor 64 means no warp; each 64 steps scale the frequency axis by 0.75.
constexpr double kGenderNeutral = 64.0;
constexpr double kGenderBase = 0.75;
constexpr double kGenderUnit = 0.015625;
// Sampling rate the first memory check assumes, before any analysis file is read.
constexpr double kAssumedRateHz = 96000.0;
// One frame of a note's analysis, resampled to the song's row lengths.
bool fetchRows(AnalysisCache& cache, FrameBuffer& buffer, const Note& n, int32_t i, double fp,
               double* ap, int32_t apLength, double* spectrumRow, int32_t specLength) {
    const int32_t A = cache.analysisFrameCount(n.lyric);
    const int32_t k = analysisFrameIndex(i, n, A, fp);
    bool ok = cache.fetchFrame(buffer, n.lyric, k);
    ok = buffer.readAperiodicity(ap, apLength) && ok;
    ok = buffer.readSpectrum(spectrumRow, specLength) && ok;
    return ok;
}

class Assembler {
public:
    explicit Assembler(RenderJob& job) : job_(job), fp_(job.configParams.frameShiftMs) {}

    bool run(int32_t frameCount);

private:
    bool assembleFrame(int32_t i, const Note& n, double* f0);

    RenderJob& job_;
    const double fp_;
    AnalysisCache cache_;
    FrameBuffer buffer_;
    FrameBuffer work_;
    int32_t apLength_ = 0;
    int32_t specLength_ = 0;
    std::vector<double> apFrame_, specFrame_, apNext_, specNext_;
    const EventManager* gender_ = nullptr;
};

bool Assembler::run(int32_t frameCount) {
    straightSourceAllocF0(job_.config, job_.source, frameCount);
    straightSourceAllocAp(job_.config, job_.source, frameCount);
    straightSpecgramAlloc(job_.config, job_.specgram, frameCount);
    apLength_ = straightSourceGetApOrder(job_.source);
    specLength_ = straightSpecgramGetOrder(job_.specgram);
    if (apLength_ < 1 || specLength_ < 1) return false;
    apFrame_.assign(apLength_, 0.0);
    specFrame_.assign(specLength_, 0.0);
    apNext_.assign(apLength_, 0.0);
    specNext_.assign(specLength_, 0.0);
    work_.allocate(apLength_, specLength_);
    cache_.configure(job_.analysisDir, &job_.config);
    gender_ = job_.section("[GenderFactorBPList]");

    const NoteManager* notes = job_.noteList();
    for (int32_t i = 0; i < frameCount; ++i) {
        const Note* n = notes != nullptr ? notes->noteAtFrame(i) : nullptr;
        std::fill(apFrame_.begin(), apFrame_.end(), 0.0);
        std::fill(specFrame_.begin(), specFrame_.end(), 0.0);
        double f0 = 0.0;
        if (n != nullptr) {
            if (!assembleFrame(i, *n, &f0)) {
                std::fill(apFrame_.begin(), apFrame_.end(), 0.0);
                std::fill(specFrame_.begin(), specFrame_.end(), 0.0);
                f0 = 0.0;
            }
            if (i == n->endFrame - 1) {
                const bool keep = n->overlapsNext && n->next != nullptr && n->next->lyric == n->lyric;
                if (!keep) cache_.release(n->lyric);
            }
        }
        straightSourceSetF0(job_.config, job_.source, i, f0);
        straightSourceSetApFrame(job_.config, job_.source, i, apFrame_.data(), apLength_);
        straightSpecgramSetFrame(job_.config, job_.specgram, i, specFrame_.data(), specLength_);
    }
    return true;
}

// Fills apFrame_ and specFrame_ (and *f0) for frame i of note n; false for silence.
bool Assembler::assembleFrame(int32_t i, const Note& n, double* f0) {
    double* ap = apFrame_.data();
    double* spectrumRow = specFrame_.data();
    bool ok = fetchRows(cache_, buffer_, n, i, fp_, ap, apLength_, spectrumRow, specLength_);

    const Note* m = n.next;
    if (n.overlapsNext && m != nullptr && m->startFrame < i) {
        ok = fetchRows(cache_, buffer_, *m, i, fp_, apNext_.data(), apLength_, specNext_.data(),
                       specLength_) && ok;
        if (ok) {
            const double alpha = crossFadeWeight(i, n.endFrame, m->startFrame);
            for (int32_t j = 0; j < apLength_; ++j) ap[j] = (1 - alpha) * apNext_[j] + alpha * ap[j];
            for (int32_t j = 0; j < specLength_; ++j) {
                spectrumRow[j] = std::pow(specNext_[j], 1 - alpha) * std::pow(spectrumRow[j], alpha);
            }
        }
    }
    if (!ok) return false;

    *f0 = f0OfNote(&n, job_, i, fp_);
    const double gain = gainOfNote(&n, job_, i, fp_);
    double g = -1;
    if (gender_ != nullptr) g = gender_->valueAt(frameTick(i, fp_, job_.tempo));
    if (g == -1) g = kGenderNeutral;
    const double w = std::pow(kGenderBase, (kGenderNeutral - g) * kGenderUnit);

    // The work buffer holds the song-length rows: filling it from rows of the same length
    // copies them exactly, as a fresh assignment would, without reallocating per frame.
    work_.fillAperiodicity(ap, apLength_);
    work_.fillSpectrum(spectrumRow, specLength_);
    if (gain >= 0) {
        for (int32_t j = 0; j < apLength_; ++j) work_.aperiodicity[j] *= gain;
        for (int32_t j = 0; j < specLength_; ++j) work_.spectrum[j] *= gain;
    }
    work_.warp(w);
    work_.readAperiodicity(ap, apLength_);
    work_.readSpectrum(spectrumRow, specLength_);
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
    double limit =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    if (!(limit > 0)) limit = HUGE_VAL;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit r;
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
            limit = std::min(limit, static_cast<double>(r.rlim_cur));
        }
    }
    return limit;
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
    Assembler assembler(job);
    return assembler.run(static_cast<int32_t>(frameCount));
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
