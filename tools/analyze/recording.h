#pragma once
// Reading a recording for analysis: any WAVE file libsndfile reads (16-, 24- and 32-bit
// integer or float samples, any number of channels, any rate), mixed to mono by the mean
// of the channels and resampled to the analysis rate with libsamplerate.

#include <string>
#include <vector>

namespace analysis {

struct Recording {
    double fs = 0.0;              // rate of `samples`
    double sourceRate = 0.0;      // rate of the file
    int channels = 0;             // channels of the file
    std::vector<double> samples;  // full scale is 1.0
};

// Reads `path` into *out at `targetRate` Hz. False with a reason in *error when the file
// cannot be opened or read, holds no samples, holds a sample that is not a finite number
// (float files), holds only silence (no sample reaches half a 16-bit step) or cannot be
// resampled.
bool readRecording(const std::string& path, double targetRate, Recording* out, std::string* error);

}  // namespace analysis
