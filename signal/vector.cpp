/*
 * Creates, copies and frees arrays of doubles, real or complex, and arrays of longs. Each object
 * is a header with separately allocated element blocks, so freeing releases the blocks before the
 * header that points to them. A null imag is what marks a vector as real.
 */
#include "signal/vector.h"

#include <cstring>

#include "signal/memory.h"

namespace {

double* newDoubles(long length) {
    return static_cast<double*>(spCalloc(spBytes(length, sizeof(double))));
}

}  // namespace

DoubleVector* xdvalloc(long length) {
    if (length < 0) length = 0;
    double* data = newDoubles(length);
    auto* x = static_cast<DoubleVector*>(spCalloc(sizeof(DoubleVector)));
    x->length = length;
    x->data = data;
    x->imag = nullptr;
    return x;
}

DoubleVector* xdvcalloc(long length) {
    DoubleVector* x = xdvalloc(length);
    dvialloc(x);
    return x;
}

DoubleVector* xdvclone(const DoubleVector* x) {
    if (x == nullptr) return nullptr;
    // A complex source needs the imaginary block in place before the copy below writes to it.
    DoubleVector* y = x->imag != nullptr ? xdvcalloc(x->length) : xdvalloc(x->length);
    size_t bytes = spBytes(x->length, sizeof(double));
    // memcpy requires valid pointers even for zero bytes, so an empty vector skips it.
    if (bytes > 0) {
        std::memcpy(y->data, x->data, bytes);
        if (x->imag != nullptr) std::memcpy(y->imag, x->imag, bytes);
    }
    return y;
}

void dvialloc(DoubleVector* x) {
    // An imaginary part already present keeps its values.
    if (x == nullptr || x->imag != nullptr) return;
    x->imag = newDoubles(x->length);
}

void dvifree(DoubleVector* x) {
    if (x == nullptr) return;
    spFree(x->imag);
    // Marks the vector as real again and keeps xdvfree from freeing the block a second time.
    x->imag = nullptr;
}

void xdvfree(DoubleVector* x) {
    if (x == nullptr) return;
    spFree(x->data);
    spFree(x->imag);
    spFree(x);
}

LongVector* xlvalloc(long length) {
    if (length < 0) length = 0;
    long* data = static_cast<long*>(spCalloc(spBytes(length, sizeof(long))));
    auto* x = static_cast<LongVector*>(spCalloc(sizeof(LongVector)));
    x->length = length;
    x->data = data;
    return x;
}

void xlvfree(LongVector* x) {
    if (x == nullptr) return;
    spFree(x->data);
    spFree(x);
}
