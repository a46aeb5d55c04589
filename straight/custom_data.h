#pragma once
// Readers of the pending data chunk of an analysis file: its 30-byte header, then
// frames * order samples in file order (frame after frame), decoded by `bits`:
// >= 64 a 64-bit float, 33..63 a 32-bit float, 32 a 32-bit integer, 24..31 a 24-bit
// integer, 16..23 a 16-bit integer. Samples missing at the end of the file stay 0.0.
//
// Both fail (null, nothing more read) when the header is cut short, when frames or order
// is <= 0, when bits is below 16, or when the values would take more than
// straightFileValueBudget bytes. On success they report the chunk's shiftMs (ms), bits,
// weight and fftl through the pointers that are not null, then read the next chunk header.

#include <cstdint>

#include "signal/matrix.h"
#include "signal/vector.h"
#include "straight/stf_chunks.h"

// The F0 form: one vector of frames * order values, each the stored number times weight.
DoubleVector* xdvReadCustomData(StraightFile* sf, double* shiftMs, int16_t* bits, double* weight,
                                int32_t* fftl);

// The aperiodicity and spectrogram form: frames rows of order values, each the stored number divided by
// weight.
DoubleMatrix* xdmReadCustomData(StraightFile* sf, double* shiftMs, int16_t* bits, double* weight,
                                int32_t* fftl);

// Reads rows first .. first + count - 1 of a matrix laid out as `layout` says from `file`
// into dst (count * layout.cols values), decoded exactly as xdmReadCustomData decodes
// them. False, with dst partly written, when the rows lie outside the matrix or the file
// cannot give them all.
bool readMatrixRows(FILE* file, const StraightMatrixLayout& layout, int32_t first, int32_t count, double* dst);
// The same from descriptor fd at the rows' own offset (pread: the descriptor's position is
// neither used nor moved, so several threads may read one descriptor at once).
bool readMatrixRowsAt(int fd, const StraightMatrixLayout& layout, int32_t first, int32_t count, double* dst);
