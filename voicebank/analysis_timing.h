#pragma once
// The sampling frequency and spectrogram frame period an analysis file (.stf) sets when it
// is loaded, read from its header and chunk headers alone and silently: the render's
// memory check before it loads any analysis uses the largest of the song's.

#include <string>

struct AnalysisTiming {
    double samplingFrequency = 0.0;  // Hz, as the header gives it
    double frameShiftMs = 0.0;       // the spectrogram chunk's frame period; 0 without one
};

// False, with *out unchanged, when `path` is not a regular file, does not start like an
// analysis file or its header holds no rate; otherwise true with *out filled. Prints nothing (the printers are muted
// meanwhile); reads only headers, skipping every chunk's data.
bool peekAnalysisTiming(const std::string& path, AnalysisTiming* out);
