/*
 * Buffers appended samples in memory and writes them as raw doubles to an unnamed temporary file,
 * from which stretches can be read back. open must succeed first; append then updates the length
 * and extremes and hands each full buffer to writeHeld, which read and flush also call for a
 * partial one. A failed write closes the descriptor, so later calls fail until open starts afresh.
 */
#include "signal/sample_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Samples held in memory between writes: 512 KiB, few enough write calls for any length.
constexpr size_t kHeldSamples = size_t{1} << 16;

// Writes all of `bytes` at `offset`; false (errno set) on failure.
bool writeAll(int fd, const char* data, size_t bytes, off_t offset) {
    // pwrite may accept only part of the data, so the loop advances past what was taken and
    // retries after a signal.
    while (bytes > 0) {
        const ssize_t n = pwrite(fd, data, bytes, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // No progress without an errno would loop forever, so it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

SampleSpool::~SampleSpool() {
    if (fd_ >= 0) ::close(fd_);
}

bool SampleSpool::open(const std::string& directory) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    length_ = 0;
    peak_ = 1.0;
    highest_ = lowest_ = 0.0;
    held_.clear();
    error_ = 0;
    const std::string dir = directory.empty() ? "." : directory;
#ifdef O_TMPFILE
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
    // Also reached when the O_TMPFILE attempt fails at run time, not just where the flag is
    // undefined.
    if (fd_ < 0) {
        std::string name = dir + "/.koe-samples.XXXXXX";
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0 && unlink(name.c_str()) != 0) {
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return false;
        }
    }
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    struct stat st{};
    if (fstat(fd_, &st) == 0) device_ = static_cast<uint64_t>(st.st_dev);
    held_.reserve(kHeldSamples);
    return true;
}

bool SampleSpool::writeHeld() {
    if (held_.empty()) return true;
    // length_ already counts the held samples: with 70000 appended and 4464 held, the block starts
    // at sample 65536, byte 524288.
    const off_t offset = static_cast<off_t>(length_ - static_cast<long>(held_.size())) *
                         static_cast<off_t>(sizeof(double));
    if (!writeAll(fd_, reinterpret_cast<const char*>(held_.data()), held_.size() * sizeof(double), offset)) {
        // Saved before close, which may change errno.
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    held_.clear();
    return true;
}

bool SampleSpool::append(const double* samples, long count) {
    if (fd_ < 0) return false;
    for (long i = 0; i < count; ++i) {
        const double x = samples[i];
        // Comparisons with NaN are false, so a NaN is stored but leaves all three extremes
        // unchanged.
        if (std::fabs(x) > peak_) peak_ = std::fabs(x);
        if (x > highest_) highest_ = x;
        if (x < lowest_) lowest_ = x;
        held_.push_back(x);
        ++length_;
        if (held_.size() == kHeldSamples && !writeHeld()) return false;
    }
    return true;
}

bool SampleSpool::flush() { return fd_ >= 0 && writeHeld(); }

bool SampleSpool::read(long start, long count, double* dst) {
    // The held samples go out first, since the requested range may include them.
    if (fd_ < 0 || start < 0 || count < 0 || start + count > length_ || !writeHeld()) return false;
    char* out = reinterpret_cast<char*>(dst);
    size_t bytes = static_cast<size_t>(count) * sizeof(double);
    off_t offset = static_cast<off_t>(start) * static_cast<off_t>(sizeof(double));
    while (bytes > 0) {
        const ssize_t n = pread(fd_, out, bytes, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file inside the checked range sets no errno, so EIO stands in.
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        out += n;
        bytes -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

double SampleSpool::freeBytes() const {
    struct statvfs vfs{};
    if (fd_ < 0 || fstatvfs(fd_, &vfs) != 0) return -1.0;
    return static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
}
