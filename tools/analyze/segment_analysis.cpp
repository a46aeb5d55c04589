/*
 * Cuts the analysis of one stretch out of a longer signal. The stretch is analysed together with
 * its surroundings, then the leading context frames are dropped and F0, ap and spectrum are cut to
 * the same range, so that their rows stay aligned.
 */
#include "analyze/segment_analysis.h"

#include <algorithm>
#include <cmath>

namespace analysis {
namespace {

// Rows [first, first + count) of a matrix.
FrameMatrix rows(const FrameMatrix& m, long first, long count) {
    // first is limited before count, so the frames left after it cannot be negative; a range past
    // the end yields fewer rows or none.
    first = std::min(first, m.frames);
    count = std::min(count, m.frames - first);
    FrameMatrix out;
    out.frames = count;
    out.bins = m.bins;
    out.values.assign(m.values.begin() + first * m.bins, m.values.begin() + (first + count) * m.bins);
    return out;
}

}  // namespace

VoiceAnalysis analyzeSegment(const double* x, long length, double fs, double fromMs, double toMs) {
    // Whole frames of context before the segment, so that a frame of the cut analysis
    // falls on the segment's start.
    const long before = static_cast<long>(std::floor(std::fmin(kSegmentContextMs, fromMs)));
    // For fromMs = 30.4, before is 30 and begin lies at 0.4 ms, so frame 30 falls on the segment's
    // start.
    const long begin = std::clamp(std::lround((fromMs - before) * fs / 1000.0), 0L, length - 1);
    const long end = std::clamp(std::lround(std::ceil((toMs + kSegmentContextMs) * fs / 1000.0)), begin + 1, length);
    const long segmentLength = std::max(1L, std::lround((toMs - fromMs) * fs / 1000.0));

    VoiceAnalysis whole = analyzeSignal(x + begin, end - begin, fs);
    // before is in milliseconds but serves as a frame index here, which relies on a 1 ms frame
    // shift.
    const long first = std::min(before, static_cast<long>(whole.f0.size()));
    const long available = static_cast<long>(whole.f0.size()) - first;
    const long frames = std::clamp(analysisFrameCount(segmentLength, fs, whole.frameShiftMs), 0L, available);
    VoiceAnalysis cut;
    cut.fs = whole.fs;
    cut.frameShiftMs = whole.frameShiftMs;
    cut.fftl = whole.fftl;
    cut.f0.assign(whole.f0.begin() + first, whole.f0.begin() + first + frames);
    cut.ap = rows(whole.ap, first, frames);
    cut.spectrum = rows(whole.spectrum, first, frames);
    return cut;
}

}  // namespace analysis
