#include "straight/resample_frames.h"

#include <cmath>

namespace {

bool usableShift(double x) { return std::isfinite(x) && x > 0.0; }

}  // namespace

DoubleMatrix* xdmResampleFrames(const DoubleMatrix* m, double fromShiftMs, int32_t frames,
                                double toShiftMs) {
    if (m == nullptr || m->rows < 1) return nullptr;
    if (toShiftMs == fromShiftMs) return xdmclone(m);
    if (frames <= 0 || !usableShift(fromShiftMs) || !usableShift(toShiftMs)) return nullptr;
    const long rows = m->rows;
    const long cols = m->cols;
    const double last = fromShiftMs * static_cast<double>(rows - 1);
    DoubleMatrix* out = xdmalloc(frames, cols);
    // Target times only grow, so the bracketing source segment only moves forward. All
    // columns of a target row share the segment and its weights.
    long k = 0;
    for (long j = 0; j < frames; ++j) {
        double u = toShiftMs * static_cast<double>(j);
        if (u > last) u = last;
        double* dst = out->data[j];
        if (rows == 1 || u == last) {
            const double* src = m->data[rows - 1];
            for (long c = 0; c < cols; ++c) dst[c] = src[c];
            continue;
        }
        while (k + 2 < rows && fromShiftMs * static_cast<double>(k + 1) <= u) ++k;
        const double t0 = fromShiftMs * static_cast<double>(k);
        const double t1 = fromShiftMs * static_cast<double>(k + 1);
        const double* y0 = m->data[k];
        const double* y1 = m->data[k + 1];
        const double a = u - t0;
        const double span = t1 - t0;
        // y0 + a (y1 - y0) / span: exactly y0 when u falls on a source time.
        for (long c = 0; c < cols; ++c) dst[c] = y0[c] + a * (y1[c] - y0[c]) / span;
    }
    return out;
}
