/*
 * Wraps the C allocator so that callers need no null checks: a refused request and an overflowing
 * size product both end in spAllocationFailed, which exits.
 */
#include "signal/memory.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

void spAllocationFailed(size_t bytes) {
    // The message carries an int; sizes beyond its range are shown as INT_MAX.
    int shown = bytes > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    std::fprintf(stderr, "Can't malloc %d bytes\n", shown);
    std::exit(-1);
}

void* spCalloc(size_t bytes) {
    // A zero-byte calloc may return null without having failed, which the check below would take
    // for a failure.
    if (bytes == 0) bytes = 1;
    void* p = std::calloc(1, bytes);
    if (p == nullptr) spAllocationFailed(bytes);
    return p;
}

void* spMalloc(size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* p = std::malloc(bytes);
    if (p == nullptr) spAllocationFailed(bytes);
    return p;
}

void spFree(void* p) { std::free(p); }

size_t spBytes(long count, size_t elementSize) {
    if (count <= 0 || elementSize == 0) return 0;
    size_t n = static_cast<size_t>(count);
    // Dividing avoids a wrapped product: with 8-byte elements and a 64-bit size_t, counts from
    // 2^61 on fail.
    if (n > SIZE_MAX / elementSize) spAllocationFailed(SIZE_MAX);
    return n * elementSize;
}
