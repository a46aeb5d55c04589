#pragma once
// SongPlan: the first pass over the song's frames. It loads the analyses in the order and
// at the frames the render always has (so their diagnostics print as before), writes the
// F0 contour into the job's source record, and records for every frame what its rows are
// made of (a FramePlan) and the largest spectrum value of the whole song. The rows
// themselves are made later, a block at a time (BlockAssembler).

#include <cstdint>
#include <string>
#include <vector>

#include "driver/frame_rows.h"
#include "straight/records.h"

class RenderJob;

// One analysis load of the first pass: what a second pass needs to load the same data.
struct PlannedLoad {
    const std::string* lyric;     // the note's lyric (the job's notes outlive the plan)
    StraightConfigParams params;  // the config's parameters just before the load
};

class SongPlan {
public:
    // Sizes the job's F0 contour to frameCount frames (frameCount >= 1) and fills it and
    // the plan; the song's row lengths come from the job's config (fftLength / 2 + 1
    // columns for both rows, as new records get them). False when a row length is below 1.
    bool build(RenderJob& job, int32_t frameCount);

    int32_t apLength = 0;    // aperiodicity columns of the song's rows
    int32_t specLength = 0;  // spectrum columns of the song's rows
    double spectrumMax = 0;  // the largest value of every spectrum row (0 at least)
    std::vector<FramePlan> frames;
    std::vector<PlannedLoad> loads;  // indexed by FramePlan::load
    std::string analysisDir;
};
