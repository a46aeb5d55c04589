#pragma once
// The aperiodicity as koe's synthesis should get it. Above its group-delay corner the
// synthesis draws a fresh random phase for every voiced pulse, which turns part of the
// periodic component into noise by itself: a pulse of aperiodicity a (noise power share)
// comes out with the share a + (1 - a) s, s the share the random phase takes (from the
// phase's variance, straight/group_delay.h). So that the rendered noise is the measured
// share t and not t counted twice, the analysis writes a = (t - s) / (1 - s) where t > s
// and the floor where the random phase alone already brings that much noise.

#include <vector>

#include "analyze/spectrogram.h"

namespace analysis {

// The group-delay settings of the synthesis that the allowance is made for (the
// synthesis defaults of koe and koe-resynth).
struct PhaseNoiseSettings {
    double gdbw = 70.0;                // Hz, smoothing of the random group delay
    double gdsd = 0.5;                 // ms, its standard deviation
    double gdCornerFrequency = 4000.0; // Hz, centre of its high-pass
};

// The share of a periodic component's power (0 .. 1) that the synthesis' random phase
// turns into noise at bins 0 .. fftl / 2 at fs Hz.
std::vector<double> randomPhaseNoiseShare(long fftl, double fs, const PhaseNoiseSettings& settings = {});

// Lowers the voiced frames' rows of `ap` (dB, fftl / 2 + 1 bins; frames where f0 > 0) by
// the noise the random phase adds, to no lower than floorDb. Unvoiced frames are left.
void allowForPhaseNoise(FrameMatrix* ap, const std::vector<double>& f0, long fftl, double fs, double floorDb,
                        const PhaseNoiseSettings& settings = {});

}  // namespace analysis
