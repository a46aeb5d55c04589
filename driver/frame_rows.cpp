#include "driver/frame_rows.h"

#include <algorithm>
#include <cmath>

namespace {

// The synthesis's maximum: starts at 0, ignores NaN.
inline double maxOf(double m, double x) { return m < x ? x : m; }

double rowMax(const double* row, int32_t n) {
    double m = 0.0;
    for (int32_t j = 0; j < n; ++j) m = maxOf(m, row[j]);
    return m;
}

// Maximum of the values resampleRow would pick from src for a row of dstLength.
double pickedMax(const double* src, int32_t srcLength, int32_t dstLength) {
    if (srcLength == dstLength) return rowMax(src, srcLength);
    double m = 0.0;
    for (int32_t j = 0; j < dstLength; ++j) {
        const long k = static_cast<long>(static_cast<double>(j) * static_cast<double>(srcLength) /
                                         static_cast<double>(dstLength));
        m = maxOf(m, src[k]);
    }
    return m;
}

}  // namespace

void assembleFrameRows(const FramePlan& p, const FrameRows& current, const FrameRows* next, double* ap,
                       int32_t apLength, double* spectrum, int32_t specLength, FrameScratch& scratch) {
    if (p.load < 0) {
        std::fill(ap, ap + apLength, 0.0);
        std::fill(spectrum, spectrum + specLength, 0.0);
        return;
    }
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
            spectrum[j] = std::pow(specNext[j], 1 - alpha) * std::pow(spectrum[j], alpha);
        }
    }
    if (p.gain >= 0) {
        const double gain = p.gain;
        for (int32_t j = 0; j < apLength; ++j) ap[j] *= gain;
        for (int32_t j = 0; j < specLength; ++j) spectrum[j] *= gain;
    }
    warpRows(ap, apLength, spectrum, specLength, p.warp, scratch.warp);
}

double frameSpectrumMax(const FramePlan& p, const FrameRows& current, const FrameRows* next, double* ap,
                        int32_t apLength, double* row, int32_t specLength, FrameScratch& scratch) {
    if (p.load < 0) return 0.0;
    if (next == nullptr && p.warp == 1.0) {
        const double m = pickedMax(current.spectrum, current.specLength, specLength);
        return p.gain >= 0 ? maxOf(0.0, p.gain * m) : m;
    }
    assembleFrameRows(p, current, next, ap, apLength, row, specLength, scratch);
    return rowMax(row, specLength);
}
