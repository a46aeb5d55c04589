#pragma once
// Aperiodicity estimation: for every frame and bin, the share of the power that is not
// harmonic, in dB (0 dB = all noise), as the synthesis reads it: the noise is weighted by
// 10^(dB/20) and the pulse by the rest of the power.
//
// Around a voiced frame the recording is resampled on a time axis that follows the F0
// contour, so that every period gets the same number of samples and the harmonics of a
// gliding or vibrating voice become nearly periodic. A periodic Hann window of a whole
// number K of periods then puts harmonic h around bin K h. A voice is never exactly
// periodic: each harmonic's amplitude and phase drift a little within the window, which
// spreads it over the neighbouring bins. Each harmonic's K bins are therefore fitted with
// a harmonic whose complex amplitude is a low-order polynomial in time; the residual,
// scaled by the share of white noise such a fit leaves, is the noise, and against the
// total power of those bins gives the noise share per harmonic. The shares are smoothed
// over a few harmonics and taken on a coarse time grid. Where the spectrum changes fast (a
// nasal opening into a vowel) the window sees harmonics that change within it faster
// than the fit follows, and that change reads as noise for a frame or two; a median over
// neighbouring grid frames removes such blips while keeping a lasting level unchanged.
// Near either end of a voiced run the window stays inside the run, so that the silence or
// consonant beside the voice does not read as its noise. The grid is interpolated to every
// frame; unvoiced frames are 0 dB.

#include <vector>

class ThreadPool;

#include "analyze/spectrogram.h"

namespace analysis {

struct AperiodicityOptions {
    double frameShiftMs = 1.0;
    long fftl = 1024;           // rows get fftl / 2 + 1 bins
    int periods = 5;            // K, the window length in periods
    double hopMs = 5.0;         // analysis grid; frames between are interpolated
    double smoothingHz = 300.0; // half-width of the smoothing across harmonics
    double floorDb = -60.0;
    int driftOrder = 2;         // order of each harmonic's amplitude polynomial (< periods - 1)
    int medianFrames = 7;       // grid frames in the median (odd; at most 15 are used); 1 = none
};

// Aperiodicity rows (dB) for the frames of `f0` (Hz per frame, 0 = unvoiced); `x` holds
// `length` samples at `fs` Hz. With a pool the frames are spread over its threads; the
// result is the same at any thread count.
FrameMatrix estimateAperiodicity(const double* x, long length, double fs, const std::vector<double>& f0,
                                 const AperiodicityOptions& options = {}, ThreadPool* pool = nullptr);

}  // namespace analysis
