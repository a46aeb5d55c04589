#include "straight/custom_data.h"

#include <vector>

#include "signal/byte_order.h"
#include "signal/printer.h"

namespace {

// Number of values the chunk holds, or 0 when its samples cannot be read.
long readableValues(const StraightFile* sf, const StraightDataChunkHeader& h) {
    if (h.frames <= 0 || h.order <= 0 || h.bits < 16) return 0;
    const long values = static_cast<long>(h.frames) * h.order;
    if (values > straightFileValueBudget(sf->fileBytes) / static_cast<long>(sizeof(double))) return 0;
    return values;
}

// Reads up to `count` samples into dst in blocks (no per-sample stream reads); returns the
// number of whole samples read. The samples after them are left as they were.
long readSamples(StraightFile* sf, SampleCode code, long count, double* dst) {
    constexpr long kBlockBytes = 1L << 16;
    const long bytes = spSampleBytes(code);
    const long perBlock = kBlockBytes / bytes;
    std::vector<unsigned char> block(static_cast<size_t>(count < perBlock ? count : perBlock) * bytes);
    long done = 0;
    while (done < count) {
        const long want = count - done < perBlock ? count - done : perBlock;
        const size_t got = std::fread(block.data(), 1, static_cast<size_t>(want * bytes), sf->file);
        const long whole = static_cast<long>(got) / bytes;
        spDecodeSamples(block.data(), whole, code, sf->swap, dst + done);
        done += whole;
        if (whole < want) break;
    }
    return done;
}

void report(const StraightDataChunkHeader& h, double* shiftMs, int16_t* bits, double* weight,
            int32_t* fftl) {
    if (shiftMs != nullptr) *shiftMs = h.shiftMs;
    if (bits != nullptr) *bits = h.bits;
    if (weight != nullptr) *weight = h.weight;
    if (fftl != nullptr) *fftl = h.fftl;
}

}  // namespace

DoubleVector* xdvReadCustomData(StraightFile* sf, double* shiftMs, int16_t* bits, double* weight,
                                int32_t* fftl) {
    if (sf == nullptr || sf->file == nullptr) return nullptr;
    StraightDataChunkHeader h;
    if (readDataChunkHeader(sf, &h) < 0) return nullptr;
    const long values = readableValues(sf, h);
    if (values <= 0) return nullptr;
    DoubleVector* v = xdvalloc(values);
    const long got = readSamples(sf, spSampleCodeForBits(h.bits), values, v->data);
    if (h.weight != 1.0) {
        for (long i = 0; i < got; ++i) v->data[i] *= h.weight;
    }
    spDebug(20, "xdvReadCustomData", "readByte = %ld, chunkSize = %ld, weight = %f, bitst = %d\n",
            30 + got * (h.bits / 8), static_cast<long>(sf->chunkSize), h.weight, h.bits);
    report(h, shiftMs, bits, weight, fftl);
    loadChunkInfo(sf);
    return v;
}

DoubleMatrix* xdmReadCustomData(StraightFile* sf, double* shiftMs, int16_t* bits, double* weight,
                                int32_t* fftl) {
    if (sf == nullptr || sf->file == nullptr) return nullptr;
    StraightDataChunkHeader h;
    if (readDataChunkHeader(sf, &h) < 0) return nullptr;
    if (readableValues(sf, h) <= 0) return nullptr;
    DoubleMatrix* m = xdmalloc(h.frames, h.order);
    // The rows are one contiguous block, so reading stops in the first row that the file
    // cannot fill, leaving the rest of that row and all later rows 0.0.
    const long got = readSamples(sf, spSampleCodeForBits(h.bits), static_cast<long>(h.frames) * h.order,
                                 m->data[0]);
    if (h.weight != 1.0) {
        double* x = m->data[0];
        for (long i = 0; i < got; ++i) x[i] /= h.weight;
    }
    spDebug(-20, "xdmReadCustomData", "readByte = %ld, chunkSize = %ld, weight = %f, bitst = %d\n",
            30 + got * (h.bits / 8), static_cast<long>(sf->chunkSize), h.weight, h.bits);
    report(h, shiftMs, bits, weight, fftl);
    loadChunkInfo(sf);
    return m;
}
