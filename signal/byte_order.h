#pragma once
// Byte-order-aware decoding of stored numbers. A block of samples is decoded in one call:
// the bytes are in the stored order, which is the host's order when `swap` is 0 and the
// reverse when `swap` is 1 (for a 24-bit number: its first and third byte exchanged).

#include <cstdint>

enum class SampleCode { Int16, Int24, Int32, Float32, Float64 };

// Bytes one stored sample of the code takes: 2, 3, 4, 4, 8.
int spSampleBytes(SampleCode code);

// The code of an analysis chunk's `bits` field: >= 64 Float64, 33..63 Float32, 32 Int32,
// 24..31 Int24, anything lower Int16 (callers refuse bits below 16 themselves).
SampleCode spSampleCodeForBits(int bits);

// Decodes `count` samples (count * spSampleBytes(code) bytes at `src`) into `dst`, as
// doubles of the stored values (integers exactly, floats widened). The caller owns both.
// For 64-bit floats src may be dst's own bytes (decoding in place).
void spDecodeSamples(const unsigned char* src, long count, SampleCode code, int swap, double* dst);

// Single numbers of the given width at `src` (for headers).
int16_t spDecodeInt16(const unsigned char* src, int swap);
int32_t spDecodeInt32(const unsigned char* src, int swap);
double spDecodeFloat64(const unsigned char* src, int swap);

// 1 when the host stores numbers big-endian, else 0.
int spHostIsBigEndian();
