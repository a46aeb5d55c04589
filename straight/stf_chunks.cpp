/*
 * Reads chunk headers and text payloads from the handle's current file position, in the file's
 * byte order. loadChunkInfo makes a chunk pending in the handle, and readStringChunk or
 * readDataChunkHeader then consumes bytes of its payload, so swap must be set first and the calls
 * must follow the file's order.
 */
#include "straight/stf_chunks.h"

#include <cstring>

#include "signal/byte_order.h"
#include "signal/memory.h"
#include "signal/printer.h"

namespace {

constexpr long kBudgetConstant = 16L << 20;
constexpr long kBudgetMultiple = 32;

bool readBytes(FILE* f, void* dst, size_t n) { return std::fread(dst, 1, n, f) == n; }

}  // namespace

bool readFileInt16(StraightFile* sf, int16_t* v) {
    unsigned char b[2];
    if (!readBytes(sf->file, b, 2)) return false;
    *v = spDecodeInt16(b, sf->swap);
    return true;
}

bool readFileInt32(StraightFile* sf, int32_t* v) {
    unsigned char b[4];
    if (!readBytes(sf->file, b, 4)) return false;
    *v = spDecodeInt32(b, sf->swap);
    return true;
}

// A file of 1 MiB gets 32 + 16 = 48 MiB; an empty file or an unknown size (-1) gets the 16 MiB
// constant alone.
long straightFileValueBudget(long fileBytes) {
    return fileBytes > 0 ? kBudgetMultiple * fileBytes + kBudgetConstant : kBudgetConstant;
}

int loadChunkInfo(StraightFile* sf) {
    sf->chunkId[0] = '\0';
    sf->chunkSize = 0;
    char id[4];
    int32_t size;
    if (!readBytes(sf->file, id, 4) || !readFileInt32(sf, &size)) return 0;
    std::memcpy(sf->chunkId, id, 4);
    sf->chunkId[4] = '\0';
    sf->chunkSize = size;
    // Taken after the 8 header bytes, so chunkStart + chunkSize is the offset just past the
    // payload.
    sf->chunkStart = std::ftell(sf->file);
    spDebug(20, "loadChunkInfo", "chunkId = %s, chunkSize = %ld\n", sf->chunkId, static_cast<long>(size));
    if (size < 0) {
        // A negative size cannot lead anywhere sound: no further chunk.
        sf->chunkId[0] = '\0';
        sf->chunkSize = 0;
        return 0;
    }
    return 1;
}

int readStringChunk(StraightFile* sf, char** text) {
    spFree(*text);
    *text = nullptr;
    // The cast relies on loadChunkInfo, which leaves no negative size pending.
    size_t want = static_cast<size_t>(sf->chunkSize);
    // Never more than the file can still hold.
    long here = std::ftell(sf->file);
    if (sf->fileBytes >= 0 && here >= 0) {
        size_t left = sf->fileBytes > here ? static_cast<size_t>(sf->fileBytes - here) : 0;
        if (want > left) want = left;
    }
    char* s = static_cast<char*>(spCalloc(want + 1));
    size_t got = std::fread(s, 1, want, sf->file);
    s[got] = '\0';
    *text = s;
    spDebug(50, "readStringChunk", "string = %s\n", s);
    // Compared with the claimed size, not the clipped one: a chunk claiming 1000 bytes with 40
    // left yields a 40-byte string and 0.
    return got == static_cast<size_t>(sf->chunkSize) ? 1 : 0;
}

int readDataChunkHeader(StraightFile* sf, StraightDataChunkHeader* h) {
    // The fields lie packed in the file (8 + 4 + 4 + 2 + 8 + 4 = 30 bytes), so each is decoded at
    // its own offset.
    unsigned char b[30];
    if (!readBytes(sf->file, b, sizeof b)) return -1;
    h->shiftMs = spDecodeFloat64(b, sf->swap);
    h->frames = spDecodeInt32(b + 8, sf->swap);
    h->fftl = spDecodeInt32(b + 12, sf->swap);
    h->bits = spDecodeInt16(b + 16, sf->swap);
    h->weight = spDecodeFloat64(b + 18, sf->swap);
    h->dataSize = spDecodeInt32(b + 26, sf->swap);
    const int32_t bytesPerBits = h->bits / 8;
    // 410400 bytes of 64-bit samples in 100 frames give 410400 / 8 / 100 = 513 columns. Fewer than
    // 8 bits would make the divisor 0, hence the guard.
    h->order = (bytesPerBits <= 0 || h->frames <= 0) ? 0 : h->dataSize / bytesPerBits / h->frames;
    spDebug(-50, "readDataChunkHeader",
            "shiftMs = %f, frames = %ld, fftl = %ld, bits = %d, weight = %f, dataSize = %ld, "
            "order = %ld\n",
            h->shiftMs, static_cast<long>(h->frames), static_cast<long>(h->fftl), h->bits,
            h->weight, static_cast<long>(h->dataSize), static_cast<long>(h->order));
    return 30;
}
