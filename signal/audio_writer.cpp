#include "signal/audio_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "signal/ops.h"
#include "signal/printer.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"

namespace {

constexpr const char* kName = "spWriteAudioFile";
constexpr long kBlock = long{1} << 16;  // samples one thread converts at a time
constexpr long kBlocksPerWrite = 16;    // blocks per write call (2 MB of 16-bit samples)

// Writes the WAVE data to the open descriptor; true when every sample was written.
// `chunk(start, count)` gives samples start .. start + count - 1 (count <= perWrite), or
// null when they cannot be had.
template <typename Chunk>
bool writeWave(int fd, long length, int rate, double weight, long perWrite, Chunk chunk) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info)) return false;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        spDebug(10, kName, "%s\n", sf_strerror(nullptr));
        return false;
    }
    // Samples are converted here; shorts written to 16-bit PCM are stored unchanged
    // (no normalisation, no dither). A long signal is converted on several threads, each
    // sample on its own.
    std::vector<short> converted(static_cast<size_t>(std::min(length, perWrite)));
    const int threads = length > kBlock ? std::min<int>(defaultThreadCount(), kBlocksPerWrite) : 1;
    std::unique_ptr<ThreadPool> pool = threads > 1 ? std::make_unique<ThreadPool>(threads) : nullptr;
    bool ok = true;
    for (long start = 0; ok && start < length; start += perWrite) {
        const long count = std::min(perWrite, length - start);
        const double* samples = chunk(start, count);
        if (samples == nullptr) {
            ok = false;
            break;
        }
        auto convert = [&](long b, int) {
            const long end = std::min(count, (b + 1) * kBlock);
            for (long i = b * kBlock; i < end; ++i) {
                converted[static_cast<size_t>(i)] = static_cast<short>(spSampleTo16(samples[i], weight));
            }
        };
        const long blocks = (count + kBlock - 1) / kBlock;
        if (pool != nullptr) {
            pool->parallelFor(blocks, convert);
        } else {
            for (long b = 0; b < blocks; ++b) convert(b, 0);
        }
        ok = sf_write_short(file, converted.data(), count) == count;
    }
    if (!ok) spDebug(10, kName, "%s\n", sf_strerror(file));
    if (sf_close(file) != 0) ok = false;
    return ok;
}

// Writes the WAVE data into `out` and commits it: `length`, or -1 with the file abandoned.
template <typename Chunk>
long writeAndCommit(AtomicFile* out, long length, double fs, double weight, long perWrite, Chunk chunk) {
    if (!writeWave(out->fd(), length, static_cast<int>(roundHalfUp(fs)), weight, perWrite, chunk)) {
        out->abandon();
        return -1;
    }
    if (!out->commit()) {
        spDebug(10, kName, "cannot replace %s: %s\n", out->path().c_str(), std::strerror(out->error()));
        return -1;
    }
    return length;
}

// True when the writer name and arguments are ones the writer accepts.
bool argumentsValid(const char* writerName, const double* samples, long length, double fs,
                    int bits) {
    if (writerName == nullptr || std::strcmp(writerName, "output_wav") != 0) return false;
    if (bits != 16 || length < 0) return false;
    if (samples == nullptr && length > 0) return false;
    const double rate = roundHalfUp(fs);
    return rate >= 1.0 && rate <= 2147483647.0;
}

}  // namespace

int spSampleTo16(double x, double weight) {
    double v = std::floor(x * weight * 32768.0 + 0.5);
    if (std::isnan(v)) return 0;
    if (v < -32768.0) return -32768;
    if (v > 32767.0) return 32767;
    return static_cast<int>(v);
}

long spWriteAudioToFile(const char* writerName, AtomicFile* out, const double* samples, long length,
                        double fs, int bits, double weight) {
    if (out == nullptr || !out->isOpen()) return -1;
    if (!argumentsValid(writerName, samples, length, fs, bits)) {
        out->abandon();
        return -1;
    }
    // Nothing to write: no file, the target stays as it was.
    if (length == 0) {
        out->abandon();
        return 0;
    }
    auto whole = [samples](long start, long) { return samples + start; };
    return writeAndCommit(out, length, fs, weight, kBlock * kBlocksPerWrite, whole);
}

long spWriteAudioFile(const char* writerName, const char* path, const double* samples,
                      long length, double fs, int bits, double weight) {
    if (path == nullptr || path[0] == '\0') return -1;
    if (!argumentsValid(writerName, samples, length, fs, bits)) return -1;
    if (length == 0) return 0;
    AtomicFile out;
    if (!out.open(path)) {
        spDebug(10, kName, "cannot create a file beside %s: %s\n", path, std::strerror(out.error()));
        return -1;
    }
    return spWriteAudioToFile(writerName, &out, samples, length, fs, bits, weight);
}

long spWriteAudioStreamToFile(const char* writerName, AtomicFile* out, const SampleReader& read, long length,
                              double fs, int bits, double weight) {
    if (out == nullptr || !out->isOpen()) return -1;
    // The reader stands in for the samples in the argument check.
    static const double kAny = 0.0;
    if (!read || !argumentsValid(writerName, &kAny, length, fs, bits)) {
        out->abandon();
        return -1;
    }
    if (length == 0) {
        out->abandon();
        return 0;
    }
    // Four conversion blocks per read: 2 MiB of doubles in memory at a time.
    const long perWrite = 4 * kBlock;
    std::vector<double> stretch(static_cast<size_t>(std::min(length, perWrite)));
    auto chunk = [&](long start, long count) -> const double* {
        return read(start, count, stretch.data()) ? stretch.data() : nullptr;
    };
    return writeAndCommit(out, length, fs, weight, perWrite, chunk);
}
