#pragma once
// Allocation of engine containers. A failed allocation is fatal: it prints
// "Can't malloc %d bytes\n" to standard error and ends the process with status -1.

#include <cstddef>

// Returns zero-filled memory of `bytes` bytes (at least 1), owned by the caller,
// released with spFree. Never returns null.
void* spCalloc(size_t bytes);
// The same without the zero fill (contents unset).
void* spMalloc(size_t bytes);
void spFree(void* p);

// Element count times element size in bytes (0 for a count <= 0); a product that does
// not fit in size_t is a failed allocation.
size_t spBytes(long count, size_t elementSize);

// Reports a failed allocation of `bytes` bytes and ends the process (status -1).
[[noreturn]] void spAllocationFailed(size_t bytes);
