/*
 * Converts stored bytes to host numbers, either a block of samples into doubles or one header
 * value at a time. The block decoder picks a loop once from the sample code and swap flag. Except
 * for 24-bit samples, which are assembled byte by byte, values are copied into an unsigned
 * integer, reversed there if asked, and only then reinterpreted, so the source needs no alignment.
 * No state is kept between calls.
 */
#include "signal/byte_order.h"

#include <bit>
#include <cstring>

namespace {

inline uint16_t reverse(uint16_t u) { return __builtin_bswap16(u); }
inline uint32_t reverse(uint32_t u) { return __builtin_bswap32(u); }
inline uint64_t reverse(uint64_t u) { return __builtin_bswap64(u); }

template <typename U>
U loadBits(const unsigned char* p, int swap) {
    U u;
    std::memcpy(&u, p, sizeof u);
    return swap ? reverse(u) : u;
}

// The swap is a template argument so that each loop body is branch-free.
template <typename T, typename U, bool Swap>
void decodeLoop(const unsigned char* src, long count, double* dst) {
    static_assert(sizeof(T) == sizeof(U));
    for (long i = 0; i < count; ++i) {
        U u;
        // Element i is read completely before dst[i] is written, which is what lets 8-byte samples
        // be decoded in place. Narrower samples cannot be: with 2-byte input, writing dst[0] would
        // cover samples 0 to 3.
        std::memcpy(&u, src + i * static_cast<long>(sizeof(U)), sizeof u);
        if constexpr (Swap) u = reverse(u);
        T v;
        std::memcpy(&v, &u, sizeof v);
        dst[i] = static_cast<double>(v);
    }
}

template <typename T, typename U>
void decodeBlock(const unsigned char* src, long count, int swap, double* dst) {
    if (swap) {
        decodeLoop<T, U, true>(src, count, dst);
    } else {
        decodeLoop<T, U, false>(src, count, dst);
    }
}

template <bool Little>
void decodeInt24Loop(const unsigned char* src, long count, double* dst) {
    constexpr int lo = Little ? 0 : 2;
    constexpr int hi = Little ? 2 : 0;
    for (long i = 0; i < count; ++i) {
        const unsigned char* p = src + 3 * i;
        uint32_t u = static_cast<uint32_t>(p[lo]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[hi]) << 16);
        // Flipping bit 23 and subtracting 2^23 maps 0xFFFFFF to 0x7FFFFF - 0x800000 = -1, and
        // 0x800000 to 0 - 0x800000 = -8388608.
        int32_t v = static_cast<int32_t>(u ^ 0x800000u) - 0x800000;  // sign-extend bit 23
        dst[i] = static_cast<double>(v);
    }
}

// 24-bit numbers: the stored order is little-endian when the host is little-endian and
// no swap is asked for, or the host is big-endian and a swap is asked for.
void decodeInt24(const unsigned char* src, long count, int swap, double* dst) {
    const bool little = (std::endian::native == std::endian::little) != (swap != 0);
    if (little) {
        decodeInt24Loop<true>(src, count, dst);
    } else {
        decodeInt24Loop<false>(src, count, dst);
    }
}

}  // namespace

int spSampleBytes(SampleCode code) {
    switch (code) {
        case SampleCode::Int16: return 2;
        case SampleCode::Int24: return 3;
        case SampleCode::Int32: return 4;
        case SampleCode::Float32: return 4;
        case SampleCode::Float64: return 8;
    }
    return 0;
}

SampleCode spSampleCodeForBits(int bits) {
    // The tests run from high to low and each relies on the ones before it: 40 fails the first and
    // passes the second, giving Float32.
    if (bits >= 64) return SampleCode::Float64;
    if (bits >= 33) return SampleCode::Float32;
    if (bits == 32) return SampleCode::Int32;
    if (bits >= 24) return SampleCode::Int24;
    return SampleCode::Int16;
}

void spDecodeSamples(const unsigned char* src, long count, SampleCode code, int swap, double* dst) {
    // On a null pointer or a count of zero or less, dst is left untouched.
    if (src == nullptr || dst == nullptr || count <= 0) return;
    switch (code) {
        case SampleCode::Int16: decodeBlock<int16_t, uint16_t>(src, count, swap, dst); break;
        case SampleCode::Int24: decodeInt24(src, count, swap, dst); break;
        case SampleCode::Int32: decodeBlock<int32_t, uint32_t>(src, count, swap, dst); break;
        case SampleCode::Float32: decodeBlock<float, uint32_t>(src, count, swap, dst); break;
        case SampleCode::Float64: decodeBlock<double, uint64_t>(src, count, swap, dst); break;
    }
}

// Unlike the block decoder, the single-number functions do not check src, so it must point to
// enough readable bytes. The cast keeps the bit pattern: 0xFFFE becomes -2.
int16_t spDecodeInt16(const unsigned char* src, int swap) {
    return static_cast<int16_t>(loadBits<uint16_t>(src, swap));
}

int32_t spDecodeInt32(const unsigned char* src, int swap) {
    return static_cast<int32_t>(loadBits<uint32_t>(src, swap));
}

double spDecodeFloat64(const unsigned char* src, int swap) {
    uint64_t u = loadBits<uint64_t>(src, swap);
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

int spHostIsBigEndian() { return std::endian::native == std::endian::big ? 1 : 0; }
