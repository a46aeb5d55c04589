#pragma once
// Audio-file writers, chosen by name. The only writer is "output_wav": a mono WAVE file
// of 16-bit signed little-endian PCM (libsndfile writes the container). Each sample x is
// scaled, stored as floor(x * weight * 32768 + 0.5) limited to -32768 .. 32767.
// Files are replaced in one step through AtomicFile (signal/atomic_file.h): a failed
// write leaves the target as it was, links and devices are handled as described there.

#include <functional>

#include "signal/atomic_file.h"

// Writes `length` samples at round-half-up(`fs`) Hz with `bits` per sample (16 is the one
// supported). Returns the number of samples written; 0 for length 0, when no file is
// written; -1 when the writer name is unknown, the arguments are bad (null path or
// samples, fs below 0.5, bits != 16) or the file could not be written. On 0 and -1
// nothing at `path` has changed and no temporary file is left (except that a target
// written in place may have received part of the file).
long spWriteAudioFile(const char* writerName, const char* path, const double* samples,
                      long length, double fs, int bits, double weight);

// The same into a file already opened with AtomicFile::open (so that an unwritable place
// is reported before the samples are computed): writes and commits it, or abandons it on
// any failure and on length 0. Returns as spWriteAudioFile; -1 when `out` is not open.
long spWriteAudioToFile(const char* writerName, AtomicFile* out, const double* samples, long length,
                        double fs, int bits, double weight);

// Reads samples start .. start + count - 1 into dst (count values); false when it cannot.
using SampleReader = std::function<bool(long start, long count, double* dst)>;

// spWriteAudioToFile for a signal too long to hold: the `length` samples come from `read`,
// a few hundred thousand at a time, in increasing order. The same file, byte for byte; -1
// also when `read` fails (the file is then abandoned).
long spWriteAudioStreamToFile(const char* writerName, AtomicFile* out, const SampleReader& read, long length,
                              double fs, int bits, double weight);

// The integer a sample becomes in a 16-bit file (exposed for tests); NaN becomes 0.
int spSampleTo16(double x, double weight);
