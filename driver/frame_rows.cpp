/*
 * Builds one output frame directly in the caller's memory, in a fixed order: resample, mix, gain,
 * warp. The next note's rows are made in the scratch, whose vectors are reused so that later
 * frames seldom allocate. The maximum of a scaled row comes from the unscaled maximum by the same
 * gain test, without reading the row again.
 */
#include "driver/frame_rows.h"

#include <algorithm>
#include <cmath>

namespace {

// The synthesis's maximum: starts at 0, ignores NaN.
inline double maxOf(double m, double x) { return m < x ? x : m; }

}  // namespace

void assembleFrameRows(const FramePlan& p, const FrameRows& current, const FrameRows* next, double* ap,
                       int32_t apLength, double* spectrum, int32_t specLength, FrameScratch& scratch) {
    if (p.load < 0) {
        std::fill(ap, ap + apLength, 0.0);
        std::fill(spectrum, spectrum + specLength, 0.0);
        return;
    }
    // False for a negative or NaN gain, which leaves the values unscaled.
    const bool scaled = p.gain >= 0;
    const double gain = p.gain;
    if (next == nullptr && scaled && current.apLength == apLength && current.specLength == specLength) {
        // The copy and the gain in one pass: each value is the same single product.
        for (int32_t j = 0; j < apLength; ++j) ap[j] = current.ap[j] * gain;
        for (int32_t j = 0; j < specLength; ++j) spectrum[j] = current.spectrum[j] * gain;
    } else {
        // Both notes are brought to the output lengths first, so that the mix below can pair
        // values by the same index j.
        resampleRow(ap, apLength, current.ap, current.apLength);
        resampleRow(spectrum, specLength, current.spectrum, current.specLength);
        if (next != nullptr) {
            scratch.apNext.resize(static_cast<size_t>(apLength));
            scratch.specNext.resize(static_cast<size_t>(specLength));
            double* apNext = scratch.apNext.data();
            double* specNext = scratch.specNext.data();
            resampleRow(apNext, apLength, next->ap, next->apLength);
            resampleRow(specNext, specLength, next->spectrum, next->specLength);
            const double alpha = p.alpha;
            for (int32_t j = 0; j < apLength; ++j) ap[j] = (1 - alpha) * apNext[j] + alpha * ap[j];
            for (int32_t j = 0; j < specLength; ++j) {
                // With alpha 0.25, a next value of 16 and a current value of 1 give 16^0.75 * 1 =
                // 8. At alpha 1 the next note's factor is pow(x, 0) = 1, whatever x is.
                spectrum[j] = std::pow(specNext[j], 1 - alpha) * std::pow(spectrum[j], alpha);
            }
        }
        // Scaling after the mix applies the gain once to the result, not to the two notes
        // separately.
        if (scaled) {
            for (int32_t j = 0; j < apLength; ++j) ap[j] *= gain;
            for (int32_t j = 0; j < specLength; ++j) spectrum[j] *= gain;
        }
    }
    warpRows(ap, apLength, spectrum, specLength, p.warp, scratch.warp);
}

// The comparison in maxOf is false for NaN, so an infinite gain on a maximum of 0 gives 0.
double scaledSpectrumMax(double m, double gain) { return gain >= 0 ? maxOf(0.0, gain * m) : m; }
