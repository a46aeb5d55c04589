#pragma once
// What one output frame reads and how its two rows are made from it: the sounding note's
// analysis frame, optionally mixed into the overlapping next note's, scaled by the gain and
// warped by the gender factor.

#include <cstdint>
#include <vector>

#include "voicebank/analysis_cache.h"
#include "voicebank/frame_buffer.h"

// One output frame as the first pass over the song found it.
struct FramePlan {
    int32_t load = -1;      // the first pass's load number of the note's analysis; -1: silent
    int32_t frame = 0;      // analysis frame of the sounding note
    int32_t nextLoad = -1;  // the next note's load when the frame mixes into it, else -1
    int32_t nextFrame = 0;  // analysis frame of the next note
    double alpha = 1.0;     // weight of the sounding note in the mix
    double gain = 1.0;      // applied only when >= 0
    double warp = 1.0;      // frequency-axis factor of the gender warp
};

// Rows the mix and the warp work on, kept between frames.
struct FrameScratch {
    std::vector<double> apNext;
    std::vector<double> specNext;
    WarpScratch warp;
};

// Writes frame `p`'s rows of the song's lengths into ap[0 .. apLength) and
// spectrum[0 .. specLength) (caller's memory, both lengths >= 1): the rows of `current`
// resampled to the song's lengths; when `next` is given, mixed with its rows (aperiodicity
// linearly, (1 - alpha) * next + alpha * current; spectrum geometrically,
// next^(1 - alpha) * current^alpha); then times the gain when it is >= 0; then warped.
// A silent plan (load < 0) writes zeros and reads neither row.
void assembleFrameRows(const FramePlan& p, const FrameRows& current, const FrameRows* next, double* ap,
                       int32_t apLength, double* spectrum, int32_t specLength, FrameScratch& scratch);

// That maximum for a row scaled as assembleFrameRows scales it, from the maximum `m` of the
// unscaled row: a gain >= 0 keeps the order of the values (IEEE products are monotonic), so
// the scaled maximum is gain * m (0 for a NaN product); other gains are not applied.
double scaledSpectrumMax(double m, double gain);
