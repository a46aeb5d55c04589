#pragma once
// DoubleVector and LongVector: heap containers of the engine. Creators (x prefix)
// return a new object owned by the caller; allocation failure ends the process
// (signal/memory.h).

struct DoubleVector {
    long length;    // number of elements, >= 0
    double* data;   // real parts, `length` elements
    double* imag;   // imaginary parts, `length` elements, or null for a real vector
};

struct LongVector {
    long length;
    long* data;
};

DoubleVector* xdvalloc(long length);              // `length` zeros (length < 0 is taken as 0)
DoubleVector* xdvcalloc(long length);             // `length` complex zeros (imag allocated)
DoubleVector* xdvclone(const DoubleVector* x);    // copy, imaginary part included
void dvialloc(DoubleVector* x);                   // adds a zeroed imaginary part if absent
void dvifree(DoubleVector* x);                    // drops the imaginary part
void xdvfree(DoubleVector* x);                    // null is ignored

LongVector* xlvalloc(long length);                // `length` zeros
void xlvfree(LongVector* x);
