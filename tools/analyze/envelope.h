#pragma once
// Spectral envelope estimation: for every frame the smooth amplitude spectrum of the
// recording around that instant, free of the harmonic ripple.
//
// A Hann window three periods long (of the frame's F0; a fixed F0 stands in for
// unvoiced frames) gives a power spectrum whose harmonic peaks are three resolution
// cells apart. A rectangular smoothing of the power over one harmonic spacing averages
// each harmonic's power over its own cell, which leaves the level intact; a second
// smoothing of the log spectrum over the same width (a sinc lifter on the cepstrum)
// removes what ripple is left. An optional cosine term on the lifter sharpens formant
// peaks back at the cost of some ripple. Below F0, where nothing is observed, voiced
// frames hold the level found at F0.
//
// Scale: the value S at a bin is the square root of the power spectral density per
// sample, so white noise of variance v has S = sqrt(v) and a pulse train whose pulses
// have the spectrum sqrt(T) S (T the period in samples) has the envelope S. This is the
// level the synthesis reproduces.

#include <vector>

class ThreadPool;

#include "analyze/spectrogram.h"

namespace analysis {

struct EnvelopeOptions {
    double frameShiftMs = 1.0;
    long fftl = 1024;               // rows get fftl / 2 + 1 bins
    double unvoicedF0Hz = 300.0;    // window length for unvoiced frames
    double linearSmoothing = 1.0;   // width of the power smoothing, in F0
    double compensation = 0.0;      // peak-restoring term of the lifter (e.g. -0.15)
};

// Envelope rows for the frames of `f0` (Hz per frame, 0 = unvoiced); `x` holds `length`
// samples at `fs` Hz. With a pool the frames are spread over its threads; the result is
// the same at any thread count.
FrameMatrix estimateEnvelope(const double* x, long length, double fs, const std::vector<double>& f0,
                             const EnvelopeOptions& options = {}, ThreadPool* pool = nullptr);

}  // namespace analysis
