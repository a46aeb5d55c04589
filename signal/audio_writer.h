#pragma once
// Audio-file writers, chosen by name. The only writer is "output_wav": a mono WAVE file
// of 16-bit signed little-endian PCM (libsndfile writes the container). Each sample x is
// scaled, stored as floor(x * weight * 32768 + 0.5) limited to -32768 .. 32767.
// The file is written beside the target under a temporary name and renamed over it only
// when complete, so a failed write leaves the target path as it was.

// Writes `length` samples at `fs` Hz with `bits` per sample (16 is the one supported).
// Returns the number of samples written, or -1 when the writer name is unknown, the
// arguments are bad or the file could not be written (nothing is left at `path` then).
long spWriteAudioFile(const char* writerName, const char* path, const double* samples,
                      long length, double fs, int bits, double weight);

// The integer a sample becomes in a 16-bit file (exposed for tests).
int spSampleTo16(double x, double weight);
