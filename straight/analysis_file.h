#pragma once
// Loading one analysis file into a new source (F0 and aperiodicity, the aperiodicity on
// the F0 frame grid) and a new spectrogram record, both bound to `config`.

#include <cstdint>

#include "straight/records.h"
#include "straight/stf_chunks.h"

// Reads the file at `path` (used unchanged; at most 255 characters) chunk by chunk.
// Returns the spectrogram's frame count (-1 without a spectrogram chunk) and hands the two
// records, owned by the caller, out through *source and *specgram. When the file cannot
// be opened or its header cannot be read: -1 and both null. The config takes over the
// file's sampling frequency, frame shifts and FFT length as the chunks are read.
// With `layout` not null, it receives where the aperiodicity and the spectrogram the
// records hold lie in the file (readMatrixRows reads rows of them again). With `pool`, the
// matrices are decoded on its threads too (same values); the pool must not be running a
// loop of the caller's.
struct AnalysisLayout {
    StraightMatrixLayout ap, spectrum;
    // An aperiodicity brought to the F0 frame grid (ap not whole): the matrix read, its
    // frame shift and the grid's (see xdmResampleFrames).
    StraightMatrixLayout apRead;
    double apReadShiftMs = 0.0, apShiftMs = 0.0;
};
int32_t loadAnalysisFile(const char* path, StraightConfig* config, StraightSource** source,
                         StraightSpecgram** specgram, AnalysisLayout* layout = nullptr,
                         ThreadPool* pool = nullptr);
