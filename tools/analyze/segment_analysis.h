#pragma once
// The analysis of one segment of a longer recording (one syllable of several).

#include "analyze/analysis.h"

namespace analysis {

// Context analysed on either side of a segment and then dropped, in milliseconds: longer
// than the estimators' widest window (three periods of the lowest F0, 55 ms), so that the
// segment's first and last frames are estimated as inside the whole recording.
constexpr double kSegmentContextMs = 100.0;

// The analysis of x[] (`length` samples at `fs` Hz) between fromMs and toMs, frame 0 at
// fromMs: as many 1 ms frames as a recording of the segment's length has
// (analysisFrameCount), estimated with up to kSegmentContextMs of the recording around
// the segment. Requires 0 <= fromMs < toMs <= the recording's length.
VoiceAnalysis analyzeSegment(const double* x, long length, double fs, double fromMs, double toMs);

}  // namespace analysis
