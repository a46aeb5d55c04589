#include "straight/resample_frames.h"

#include <algorithm>
#include <cmath>

#include "signal/thread_pool.h"

namespace {

bool usableShift(double x) { return std::isfinite(x) && x > 0.0; }

// Where target row j reads the source: `last` true for a copy of the last source row, else
// the segment k .. k + 1 and the time u. k is the last segment whose end time is at most u
// (segment 0 at least, segment rows - 2 at most): the segment a forward scan over the
// source times stops at.
struct Reading {
    bool last;
    long k;
    double u;
};

Reading readingOf(long j, long rows, double fromShiftMs, double toShiftMs) {
    const double last = fromShiftMs * static_cast<double>(rows - 1);
    double u = toShiftMs * static_cast<double>(j);
    if (u > last) u = last;
    if (rows == 1 || u == last) return {true, rows - 1, u};
    // A guess from the quotient, then moved to where the scan's condition changes.
    const double guess = std::floor(u / fromShiftMs) - 1.0;
    long k = guess <= 0.0 ? 0 : guess >= static_cast<double>(rows - 2) ? rows - 2 : static_cast<long>(guess);
    while (k > 0 && !(fromShiftMs * static_cast<double>(k) <= u)) --k;
    while (k + 2 < rows && fromShiftMs * static_cast<double>(k + 1) <= u) ++k;
    return {false, k, u};
}

// Target row `dst` at reading r; `source(i)` gives source row i.
template <typename Source>
void resampleRow(const Reading& r, long cols, double fromShiftMs, Source source, double* dst) {
    if (r.last) {
        const double* src = source(r.k);
        for (long c = 0; c < cols; ++c) dst[c] = src[c];
        return;
    }
    const double t0 = fromShiftMs * static_cast<double>(r.k);
    const double t1 = fromShiftMs * static_cast<double>(r.k + 1);
    const double* y0 = source(r.k);
    const double* y1 = source(r.k + 1);
    const double a = r.u - t0;
    const double span = t1 - t0;
    // y0 + a (y1 - y0) / span: exactly y0 when u falls on a source time.
    for (long c = 0; c < cols; ++c) dst[c] = y0[c] + a * (y1[c] - y0[c]) / span;
}

}  // namespace

DoubleMatrix* xdmResampleFrames(const DoubleMatrix* m, double fromShiftMs, int32_t frames,
                                double toShiftMs, ThreadPool* pool) {
    if (m == nullptr || m->rows < 1) return nullptr;
    if (toShiftMs == fromShiftMs) return xdmclone(m);
    if (frames <= 0 || !usableShift(fromShiftMs) || !usableShift(toShiftMs)) return nullptr;
    DoubleMatrix* out = xdmallocUnset(frames, m->cols);  // every row is written below
    auto source = [m](long i) { return m->data[i]; };
    auto rows = [&](long first, long end) {
        for (long j = first; j < end; ++j) {
            resampleRow(readingOf(j, m->rows, fromShiftMs, toShiftMs), m->cols, fromShiftMs, source, out->data[j]);
        }
    };
    const int threads = pool != nullptr ? pool->size() : 1;
    // Stretches of at least 64 rows, about four per thread.
    const long stretch = std::max(64L, static_cast<long>(frames) / (4L * threads));
    const long stretches = (frames + stretch - 1) / stretch;
    if (threads > 1 && stretches > 1) {
        pool->parallelFor(stretches, [&](long i, int) { rows(i * stretch, std::min<long>(frames, (i + 1) * stretch)); });
    } else {
        rows(0, frames);
    }
    return out;
}

bool resampledRowSources(long rows, double fromShiftMs, double toShiftMs, long first, long count, long* lo,
                         long* hi) {
    if (rows < 1 || first < 0 || count < 1 || !usableShift(fromShiftMs) || !usableShift(toShiftMs)) return false;
    // Readings only move forward with j.
    const Reading a = readingOf(first, rows, fromShiftMs, toShiftMs);
    const Reading b = readingOf(first + count - 1, rows, fromShiftMs, toShiftMs);
    *lo = a.k;
    *hi = b.last ? b.k : b.k + 1;
    return true;
}

void resampleFrameRows(const double* src, long lo, long rows, long cols, double fromShiftMs, double toShiftMs,
                       long first, long count, double* dst) {
    auto source = [src, lo, cols](long i) { return src + (i - lo) * cols; };
    for (long j = 0; j < count; ++j) {
        resampleRow(readingOf(first + j, rows, fromShiftMs, toShiftMs), cols, fromShiftMs, source, dst + j * cols);
    }
}
