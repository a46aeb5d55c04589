#include "signal/audio_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "signal/atomic_file.h"
#include "signal/ops.h"
#include "signal/printer.h"

namespace {

constexpr const char* kName = "spWriteAudioFile";
constexpr long kBlock = 4096;  // samples converted per write call

// Writes the WAVE data to the open descriptor; true when every sample was written.
bool writeWave(int fd, const double* samples, long length, int rate, double weight) {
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
    // (no normalisation, no dither).
    bool ok = true;
    short block[kBlock];
    for (long start = 0; ok && start < length; start += kBlock) {
        long count = length - start < kBlock ? length - start : kBlock;
        for (long i = 0; i < count; ++i) block[i] = static_cast<short>(spSampleTo16(samples[start + i], weight));
        ok = sf_write_short(file, block, count) == count;
    }
    if (!ok) spDebug(10, kName, "%s\n", sf_strerror(file));
    if (sf_close(file) != 0) ok = false;
    return ok;
}

// Copies everything from `from` (read from its start) to `to`; true when all was written.
bool copyAll(int from, int to) {
    if (lseek(from, 0, SEEK_SET) != 0) return false;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

// A target that is not a regular file (a device such as /dev/null, a pipe such as
// /dev/stdout in a pipeline, a socket) must not be replaced by a file: the WAVE is made in
// an anonymous temporary file, then copied into the target as it is.
bool writeInPlace(const char* path, const double* samples, long length, int rate, double weight) {
    FILE* tmp = std::tmpfile();
    if (tmp == nullptr) {
        spDebug(10, kName, "cannot create a temporary file: %s\n", std::strerror(errno));
        return false;
    }
    bool ok = writeWave(fileno(tmp), samples, length, rate, weight);
    if (ok) {
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) spDebug(10, kName, "cannot open %s: %s\n", path, std::strerror(errno));
        ok = fd >= 0 && copyAll(fileno(tmp), fd);
        if (fd >= 0 && close(fd) != 0) ok = false;
    }
    std::fclose(tmp);
    return ok;
}

}  // namespace

int spSampleTo16(double x, double weight) {
    double v = std::floor(x * weight * 32768.0 + 0.5);
    if (std::isnan(v)) return 0;
    if (v < -32768.0) return -32768;
    if (v > 32767.0) return 32767;
    return static_cast<int>(v);
}

long spWriteAudioFile(const char* writerName, const char* path, const double* samples,
                      long length, double fs, int bits, double weight) {
    if (writerName == nullptr || std::strcmp(writerName, "output_wav") != 0) return -1;
    if (bits != 16 || path == nullptr || path[0] == '\0' || length < 0) return -1;
    if (samples == nullptr && length > 0) return -1;
    const double rate = roundHalfUp(fs);
    if (!(rate >= 1.0 && rate <= 2147483647.0)) return -1;
    // Nothing to write: no file, the target stays as it was.
    if (length == 0) return 0;

    std::string target(path);
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return writeInPlace(path, samples, length, static_cast<int>(rate), weight) ? length : -1;
    }
    // Through a link to a file: the file it names is replaced and the link stays.
    struct stat link;
    if (exists && S_ISREG(st.st_mode) && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    std::string tmpPath;
    int fd = spCreateTemporaryBeside(target, tmpPath);
    if (fd < 0) {
        spDebug(10, kName, "cannot create a file beside %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    bool ok = writeWave(fd, samples, length, static_cast<int>(rate), weight);
    if (fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(tmpPath.c_str(), target.c_str()) != 0) {
        spDebug(10, kName, "cannot rename %s to %s: %s\n", tmpPath.c_str(), path, std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        std::remove(tmpPath.c_str());
        return -1;
    }
    return length;
}
