#pragma once
// Conversion of a matrix of frames (one row per frame) from one frame period to another.

#include <cstdint>

#include "signal/matrix.h"

class ThreadPool;

// New matrix of `frames` rows and m's columns: row j is m linearly interpolated in time at
// u = toShiftMs * j (limited to the last source time), with source row i at
// fromShiftMs * i. Equal shifts give a plain copy of m (with m's own rows). Null for a
// null or empty m, frames <= 0, or a shift that is not finite or not above 0. With `pool`
// (not running a loop of the caller's), the rows are made on its threads too: the same
// values.
DoubleMatrix* xdmResampleFrames(const DoubleMatrix* m, double fromShiftMs, int32_t frames,
                                double toShiftMs, ThreadPool* pool = nullptr);

// Rows first .. first + count - 1 of such a matrix (from `rows` source rows) read source
// rows *lo .. *hi only. False (nothing set) for rows < 1, first < 0, count < 1 or an
// unusable shift.
bool resampledRowSources(long rows, double fromShiftMs, double toShiftMs, long first, long count, long* lo,
                         long* hi);

// Writes those rows (count * cols values) into dst, the same values xdmResampleFrames
// gives them, from source rows lo .. hi as resampledRowSources gave them, laid out from
// src (row lo first).
void resampleFrameRows(const double* src, long lo, long rows, long cols, double fromShiftMs, double toShiftMs,
                       long first, long count, double* dst);
