#pragma once
// SongPlan: the first pass over the song's frames. It loads the analyses in the order and
// at the frames the render always has (so their diagnostics print as before), writes the
// F0 contour into the job's source record, and records for every frame what its rows are
// made of (a FramePlan) and the largest spectrum value of the whole song. The rows
// themselves are made later, a block at a time (BlockAssembler), from the same store.

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/frame_rows.h"
#include "voicebank/analysis_store.h"

class RenderJob;

class SongPlan {
public:
    // Sizes the job's F0 contour to frameCount frames (frameCount >= 1) and fills it and
    // the plan; the song's row lengths come from the job's config (fftLength / 2 + 1
    // columns for both rows, as new records get them). False when a row length is below 1.
    bool build(RenderJob& job, int32_t frameCount);

    int32_t apLength = 0;    // aperiodicity columns of the song's rows
    int32_t specLength = 0;  // spectrum columns of the song's rows
    double spectrumMax = 0;  // the largest value of every spectrum row (0 at least)
    std::vector<FramePlan> frames;  // FramePlan::load is a handle of `store`
    std::unique_ptr<AnalysisStore> store;
    int64_t lyricLookups = 0;  // lookups of a lyric by its text (a few per note)
    // Time the synthesis waited for its rows, made block by block (for the benchmark; rows
    // made on the pool beside the synthesis count only for their steps on its thread).
    double blockSeconds = 0;

    // Decoded analyses the store keeps between blocks: a few notes' worth.
    static constexpr size_t kKeepBytes = size_t{16} << 20;
    // Frames per round of the store (the rows made together).
    static constexpr int32_t kBlockFrames = 1024;
};
