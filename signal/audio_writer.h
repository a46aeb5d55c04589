#pragma once
// Audio-file writers, chosen by name. The only writer is "output_wav": a mono WAVE file
// of 16-bit signed little-endian PCM (libsndfile writes the container). Each sample x is
// scaled, stored as floor(x * weight * 32768 + 0.5) limited to -32768 .. 32767.
// The file is written beside the target under a temporary name ("<path>.tmp.XXXXXX", or
// ".koe.XXXXXX" in the same directory when that name is too long) and renamed over it
// only when complete, so a failed write leaves the target path as it was. The new file
// gets mode 0666 less the umask. A symbolic link to a file is followed: the file it names
// is replaced and the link stays. A target that exists and is neither a file nor a
// directory (a device such as /dev/null, a pipe, a socket) is written in place instead,
// never replaced.

// Writes `length` samples at round-half-up(`fs`) Hz with `bits` per sample (16 is the one
// supported). Returns the number of samples written; 0 for length 0, when no file is
// written; -1 when the writer name is unknown, the arguments are bad (null path or
// samples, fs below 0.5, bits != 16) or the file could not be written. On 0 and -1
// nothing at `path` has changed and no temporary file is left (except that a target
// written in place may have received part of the file).
long spWriteAudioFile(const char* writerName, const char* path, const double* samples,
                      long length, double fs, int bits, double weight);

// The integer a sample becomes in a 16-bit file (exposed for tests); NaN becomes 0.
int spSampleTo16(double x, double weight);
