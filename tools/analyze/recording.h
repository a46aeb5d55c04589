#pragma once
// Reading a recording for analysis: any WAVE file libsndfile reads (16-, 24- and 32-bit
// integer or float samples, any number of channels, any rate), mixed to mono by the mean
// of the channels and resampled to the analysis rate with libsamplerate.

#include <string>
#include <vector>

namespace analysis {

// The resampler converts between rates at most this factor apart (libsamplerate's limit).
inline constexpr double kMaxResampleRatio = 256;

struct Recording {
    double fs = 0.0;              // rate of `samples`
    double sourceRate = 0.0;      // rate of the file
    int channels = 0;             // channels of the file
    std::vector<double> samples;  // full scale is 1.0
};

// Bytes that reading and analysing `frames` samples at `sourceRate` Hz needs, at
// `targetRate` Hz: what readRecording checks against the machine's memory limit.
double analysisBytesNeeded(double frames, double sourceRate, double targetRate);

// Reads `path` into *out at `targetRate` Hz. False with a reason in *error when the file
// is not a regular file (a pipe, a device), cannot be opened or read, has a rate more than
// kMaxResampleRatio from targetRate, would need more memory to analyse than
// spMemoryLimitBytes() allows (checked from its header before reading), holds no samples, holds a sample that is not a finite number
// (float files), holds only silence (no sample reaches half a 16-bit step) or cannot be
// resampled.
bool readRecording(const std::string& path, double targetRate, Recording* out, std::string* error);

}  // namespace analysis
