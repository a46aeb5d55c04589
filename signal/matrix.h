#pragma once
// DoubleMatrix: rows x cols doubles; a row is one frame, a column one bin or band.
// The rows lie in one contiguous block, row r at data[r].

struct DoubleMatrix {
    long rows;
    long cols;
    double** data;  // `rows` row pointers into one block of rows * cols doubles
};

DoubleMatrix* xdmalloc(long rows, long cols);     // zero-filled; negative sizes taken as 0
// The same without the zero fill: the caller writes every value before any is read.
DoubleMatrix* xdmallocUnset(long rows, long cols);
DoubleMatrix* xdmclone(const DoubleMatrix* m);
void xdmfree(DoubleMatrix* m);                    // null is ignored
