#include "analyze/recording.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "signal/file_problem.h"
#include "signal/input_file.h"
#include "signal/memory_limit.h"

namespace analysis {
namespace {

constexpr double kSilence = 1.0 / 65536.0;  // half a 16-bit step

// Bytes the analysis of a recording needs, per sample of the analysis rate: its F0,
// aperiodicity and envelope hold every frame of the recording at once (measured: the peak
// grows by 8.7 MB a second of sound at 44.1 kHz from 10 s to 40 s, 196 bytes a sample;
// this adds a fifth for margin).
constexpr double kAnalysisBytesPerSample = 240;
// Per sample of the file's rate: the mono mix (double) and the resampler's input (float).
constexpr double kReadBytesPerSourceSample = 12;
constexpr double kMiB = 1024.0 * 1024.0;

bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

}  // namespace

double analysisBytesNeeded(double frames, double sourceRate, double targetRate) {
    const double seconds = frames / sourceRate;
    return frames * kReadBytesPerSourceSample + seconds * targetRate * kAnalysisBytesPerSample;
}

bool readRecording(const std::string& path, double targetRate, Recording* out, std::string* error) {
    if (!spAdmitInput(path)) return fail(error, "cannot read the recording: " + spReadProblem(path));
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return fail(error, std::string("cannot read the recording: ") + sf_strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        return fail(error, "the recording has no channels or no sampling rate");
    }
    // Refused before anything is allocated: a rate the resampler cannot convert, and a
    // recording whose analysis would not fit in memory.
    if (info.samplerate != static_cast<int>(targetRate) && !src_is_valid_ratio(targetRate / info.samplerate)) {
        sf_close(file);
        char buf[160];
        std::snprintf(buf, sizeof buf, "its sampling rate of %d Hz cannot be converted to %.0f Hz (%.0f .. %.0f Hz can)",
                      info.samplerate, targetRate, std::ceil(targetRate / kMaxResampleRatio),
                      std::floor(targetRate * kMaxResampleRatio));
        return fail(error, buf);
    }
    const double needed = analysisBytesNeeded(static_cast<double>(info.frames), info.samplerate, targetRate);
    const double limit = spMemoryLimitBytes();
    if (needed > limit) {
        sf_close(file);
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "the recording of %.0f s is too long to analyse: it needs about %.0f MiB, more than the %.0f "
                      "MiB this machine allows",
                      static_cast<double>(info.frames) / info.samplerate, std::ceil(needed / kMiB),
                      std::floor(limit / kMiB));
        return fail(error, buf);
    }
    // Read in blocks and mix as we go, so that a long multi-channel file needs only one
    // mono copy; the frame count in the header is not trusted.
    std::vector<double> mono;
    if (info.frames > 0 && info.frames < (1LL << 31)) mono.reserve(static_cast<size_t>(info.frames));
    std::vector<double> block(static_cast<size_t>(4096) * info.channels);
    for (;;) {
        const sf_count_t got = sf_readf_double(file, block.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            double sum = 0.0;
            for (int c = 0; c < info.channels; ++c) sum += block[i * info.channels + c];
            mono.push_back(sum / info.channels);
        }
    }
    const int readError = sf_error(file);
    sf_close(file);
    if (readError != SF_ERR_NO_ERROR) return fail(error, std::string("cannot read the recording: ") + sf_error_number(readError));
    if (mono.empty()) return fail(error, "the recording is empty");
    double peak = 0.0;
    for (double v : mono) {
        if (!std::isfinite(v)) return fail(error, "the recording holds samples that are not finite numbers");
        peak = std::fmax(peak, std::fabs(v));
    }
    if (peak < kSilence) return fail(error, "the recording is silent");

    out->sourceRate = info.samplerate;
    out->channels = info.channels;
    out->fs = targetRate;
    if (info.samplerate == static_cast<int>(targetRate)) {
        out->samples = std::move(mono);
        return true;
    }
    const double ratio = targetRate / info.samplerate;
    std::vector<float> in(mono.begin(), mono.end());
    std::vector<float> res(static_cast<size_t>(std::ceil(in.size() * ratio)) + 16);
    SRC_DATA data;
    std::memset(&data, 0, sizeof data);
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = res.data();
    data.output_frames = static_cast<long>(res.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    const int rc = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    if (rc != 0) return fail(error, std::string("cannot resample the recording: ") + src_strerror(rc));
    out->samples.assign(res.begin(), res.begin() + data.output_frames_gen);
    if (out->samples.empty()) return fail(error, "the recording is empty");
    return true;
}

}  // namespace analysis
