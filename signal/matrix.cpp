#include "signal/matrix.h"

#include <cstdint>
#include <cstring>

#include "signal/memory.h"

// The row pointers and the rows share one allocation: the pointer table comes first and
// the rows follow it, so freeing the table frees everything, whatever order the row
// pointers are in.

namespace {

DoubleMatrix* allocateMatrix(long rows, long cols, bool zeroed) {
    if (rows < 0) rows = 0;
    if (cols < 0) cols = 0;
    size_t rowBytes = spBytes(cols, sizeof(double));
    if (rowBytes > SIZE_MAX - sizeof(double*)) spAllocationFailed(SIZE_MAX);
    size_t blockBytes = spBytes(rows, sizeof(double*) + rowBytes);

    auto* block = static_cast<char*>(zeroed ? spCalloc(blockBytes) : spMalloc(blockBytes));
    auto* m = static_cast<DoubleMatrix*>(spCalloc(sizeof(DoubleMatrix)));
    m->rows = rows;
    m->cols = cols;
    m->data = reinterpret_cast<double**>(block);
    auto* cells = reinterpret_cast<double*>(block + static_cast<size_t>(rows) * sizeof(double*));
    for (long r = 0; r < rows; ++r) m->data[r] = cells + r * cols;
    return m;
}

}  // namespace

DoubleMatrix* xdmalloc(long rows, long cols) { return allocateMatrix(rows, cols, true); }

DoubleMatrix* xdmallocUnset(long rows, long cols) { return allocateMatrix(rows, cols, false); }

DoubleMatrix* xdmclone(const DoubleMatrix* m) {
    if (m == nullptr) return nullptr;
    DoubleMatrix* c = xdmalloc(m->rows, m->cols);
    size_t rowBytes = spBytes(m->cols, sizeof(double));
    if (rowBytes > 0) {
        for (long r = 0; r < m->rows; ++r) std::memcpy(c->data[r], m->data[r], rowBytes);
    }
    return c;
}

void xdmfree(DoubleMatrix* m) {
    if (m == nullptr) return;
    spFree(m->data);
    spFree(m);
}
