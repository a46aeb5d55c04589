#pragma once
// F0 estimation for sung recordings, one value per frame.
//
// Four stages: candidates from the cumulative-mean-normalised difference function of a
// copy decimated to about 11 kHz (every local minimum, refined by a parabola; the dips at
// multiples of the shortest clear period pay a cost per octave, since a steady voice dips
// as deep there); a dynamic-programming path through the candidates and an unvoiced
// state, whose transition costs punish octave jumps and voicing changes; and a refinement
// of every voiced frame from the instantaneous frequencies of its harmonics up to 3 kHz,
// measured under a Hann window of three periods (at least 12 ms) and its derivative; and a
// clean-up of every voiced run: runs under 25 ms become unvoiced, frames more than 0.6
// octave from the run's running median (50 ms) are folded onto it by whole octaves, and
// log F0 is smoothed by a 30 ms Hann window, which removes the refinement's frame-to-frame
// noise and keeps vibrato.

#include <vector>

class ThreadPool;

namespace analysis {

struct F0Options {
    double frameShiftMs = 1.0;
    double f0FloorHz = 55.0;
    double f0CeilingHz = 1250.0;
    double unvoicedCost = 0.3;     // a voiced candidate wins where its dip is below this
    double octaveJumpCost = 0.6;   // per octave of F0 change between neighbouring frames
    double voicingChangeCost = 0.4;
    double silenceDb = -55.0;      // frames this far below the loudest are unvoiced
};

// Frames of a recording of `length` samples at `fs` Hz: frame i is at i * frameShiftMs.
long analysisFrameCount(long length, double fs, double frameShiftMs);

// F0 in Hz per frame, 0 for unvoiced frames. `x` holds `length` samples at `fs` Hz
// (any rate of at least 8 kHz; 44100 Hz in the tools). With a pool the frames are spread
// over its threads; the result is the same at any thread count.
std::vector<double> estimateF0(const double* x, long length, double fs, const F0Options& options = {},
                               ThreadPool* pool = nullptr);

}  // namespace analysis
