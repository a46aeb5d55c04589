#pragma once
// SampleSpool: a long signal in doubles kept on disk instead of in memory, for a render
// that must know the whole signal's peak before it writes its first 16-bit sample. The
// samples are appended in order as they are finished, then read back in stretches.
//
// The file has no name: it is created with O_TMPFILE (or under a fresh name that is
// unlinked at once where the file system lacks O_TMPFILE), so the kernel removes it when
// the descriptor closes, however the process ends, SIGKILL included; nothing is ever left
// behind and no signal handler is needed.
//
// Not thread-safe: one thread appends, then reads.

#include <cstdint>
#include <string>
#include <vector>

class SampleSpool {
public:
    SampleSpool() = default;
    ~SampleSpool();  // closes (and so removes) the file
    SampleSpool(const SampleSpool&) = delete;
    SampleSpool& operator=(const SampleSpool&) = delete;

    // Creates the empty file in `directory` (an existing directory the process may write).
    // False, with error() set to the errno, when it cannot be created there.
    bool open(const std::string& directory);

    // Appends count >= 0 samples. False, with error() set (ENOSPC when the disk is full),
    // when they could not all be written; the spool is then unusable.
    bool append(const double* samples, long count);

    // Writes out what append holds back in memory; false (error() set) on failure. read()
    // does this itself.
    bool flush();

    // Reads samples start .. start + count - 1 (all appended) into dst. False on failure.
    bool read(long start, long count, double* dst);

    long length() const { return length_; }
    // The largest magnitude appended, or 1.0 when none is larger (NaN samples do not count):
    // the divisor that brings the signal's peak to at most 1.
    double peak() const { return peak_; }
    // The largest and the smallest sample appended, 0 counted among them (NaN samples do not
    // count): every sample lies between them.
    double highest() const { return highest_; }
    double lowest() const { return lowest_; }
    // Bytes free for an unprivileged writer on the file's file system; -1 when unknown.
    double freeBytes() const;
    int error() const { return error_; }
    // The file's device, to tell whether another file shares its file system.
    uint64_t device() const { return device_; }

private:
    bool writeHeld();

    int fd_ = -1;
    long length_ = 0;
    double peak_ = 1.0;
    double highest_ = 0.0;
    double lowest_ = 0.0;
    uint64_t device_ = 0;
    int error_ = 0;
    std::vector<double> held_;  // appended samples not yet written
};
