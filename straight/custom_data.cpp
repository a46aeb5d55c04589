#include "straight/custom_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "signal/byte_order.h"
#include "signal/printer.h"
#include "signal/thread_pool.h"

namespace {

// Number of values the chunk holds, or 0 when its samples cannot be read.
long readableValues(const StraightFile* sf, const StraightDataChunkHeader& h) {
    if (h.frames <= 0 || h.order <= 0 || h.bits < 16) return 0;
    const long values = static_cast<long>(h.frames) * h.order;
    if (values > straightFileValueBudget(sf->fileBytes) / static_cast<long>(sizeof(double))) return 0;
    return values;
}

// Matrices of fewer values are decoded on the calling thread alone.
constexpr long kSpreadValues = 65536;

// How a chunk's weight combines with its stored numbers.
enum class Weighting { Multiply, Divide };

void applyWeight(double* x, long n, double weight, Weighting how) {
    if (weight == 1.0) return;
    if (how == Weighting::Multiply) {
        for (long i = 0; i < n; ++i) x[i] *= weight;
    } else {
        for (long i = 0; i < n; ++i) x[i] /= weight;
    }
}

// Reads up to `count` samples into dst, block by block (no per-sample stream reads), and
// applies the weight to each block while it is still in cache. Returns the number of whole
// samples read; the samples after them are left as they were. 64-bit floats are read
// straight into dst and put into host order in place.
// `read(raw, bytes)` gives the next bytes of the stream (fewer only at its end).
template <typename Read>
long readSamplesWith(Read read, int swap, SampleCode code, long count, double weight, Weighting how, double* dst) {
    constexpr long kBlockBytes = 1L << 16;
    const long bytes = spSampleBytes(code);
    const long perBlock = kBlockBytes / bytes;
    const bool direct = code == SampleCode::Float64;
    std::vector<unsigned char> block(direct ? 0 : static_cast<size_t>(count < perBlock ? count : perBlock) * bytes);
    long done = 0;
    while (done < count) {
        const long want = count - done < perBlock ? count - done : perBlock;
        double* out = dst + done;
        unsigned char* raw = direct ? reinterpret_cast<unsigned char*>(out) : block.data();
        const size_t got = read(raw, static_cast<size_t>(want * bytes));
        const long whole = static_cast<long>(got) / bytes;
        if (direct) {
            // A partly read last sample keeps its zeros.
            std::memset(raw + whole * bytes, 0, got - static_cast<size_t>(whole * bytes));
            if (swap) spDecodeSamples(raw, whole, code, 1, out);
        } else {
            spDecodeSamples(raw, whole, code, swap, out);
        }
        applyWeight(out, whole, weight, how);
        done += whole;
        if (whole < want) break;
    }
    return done;
}

long readSamples(FILE* file, int swap, SampleCode code, long count, double weight, Weighting how,
                 double* dst) {
    auto read = [file](unsigned char* raw, size_t bytes) { return std::fread(raw, 1, bytes, file); };
    return readSamplesWith(read, swap, code, count, weight, how, dst);
}

// Reads up to `length` bytes at `offset` of descriptor fd into dst; the bytes read (fewer
// only at the end of the file or on an error).
long readAt(int fd, unsigned char* dst, long length, long offset) {
    long got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, dst + got, static_cast<size_t>(length - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    return got;
}

// readSamples spread over the pool's threads: each stretch of values is read from the file
// (at its own offset, so the copies and the first touches of the matrix's pages run side by
// side) and decoded by one task, the raw bytes in pieces of at most kRawBytes. Every value
// gets the same operations, so the values are readSamples's, and the stream is left where
// readSamples leaves it. -1 when the stream has no descriptor or position (nothing read).
long readSamplesOnPool(FILE* file, int swap, SampleCode code, long count, double weight, Weighting how,
                       double* dst, ThreadPool* pool) {
    constexpr long kRawBytes = 4L << 20;  // bounds the raw copy held beside the matrix
    constexpr long kStretch = 16384;      // values per task: about 100 us of reading and decoding
    const long start = std::ftell(file);
    const int fd = fileno(file);
    if (start < 0 || fd < 0) return -1;
    const long bytes = spSampleBytes(code);
    const bool direct = code == SampleCode::Float64;
    const long perPiece = direct ? count : kRawBytes / bytes;
    std::unique_ptr<unsigned char[]> raw(direct ? nullptr : new unsigned char[static_cast<size_t>(std::min(count, perPiece) * bytes)]);
    std::vector<long> got;
    long done = 0;
    long position = start;
    while (done < count) {
        const long want = std::min(count - done, perPiece);
        double* out = dst + done;
        unsigned char* in = direct ? reinterpret_cast<unsigned char*>(out) : raw.get();
        const long stretches = (want + kStretch - 1) / kStretch;
        got.assign(static_cast<size_t>(stretches), 0);
        pool->parallelFor(stretches, [&](long i, int) {
            const long first = i * kStretch;
            const long n = std::min(kStretch, want - first);
            const long length = readAt(fd, in + first * bytes, n * bytes, position + first * bytes);
            got[static_cast<size_t>(i)] = length;
            const long whole = length / bytes;
            if (direct) std::memset(in + first * bytes + whole * bytes, 0, static_cast<size_t>(length - whole * bytes));
            if (!direct || swap) spDecodeSamples(in + first * bytes, whole, code, direct ? 1 : swap, out + first);
            applyWeight(out + first, whole, weight, how);
        });
        // The bytes up to the first stretch the file could not fill, as one read gives them.
        long read = 0;
        for (long i = 0; i < stretches; ++i) {
            read += got[static_cast<size_t>(i)];
            if (got[static_cast<size_t>(i)] < std::min(kStretch, want - i * kStretch) * bytes) break;
        }
        position += read;
        done += read / bytes;
        if (read < want * bytes) break;
    }
    std::fseek(file, position, SEEK_SET);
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
    const long got =
        readSamples(sf->file, sf->swap, spSampleCodeForBits(h.bits), values, h.weight, Weighting::Multiply, v->data);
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
    // Every value is either read or set to 0.0 below, so the matrix skips its zero fill.
    DoubleMatrix* m = xdmallocUnset(h.frames, h.order);
    // The rows are one contiguous block, so reading stops in the first row that the file
    // cannot fill, leaving the rest of that row and all later rows 0.0.
    const long total = static_cast<long>(h.frames) * h.order;
    sf->lastMatrix = StraightMatrixLayout{};
    sf->lastMatrix.dataOffset = std::ftell(sf->file);
    const SampleCode code = spSampleCodeForBits(h.bits);
    const bool spread = sf->pool != nullptr && sf->pool->size() > 1 && total >= kSpreadValues;
    long got = spread ? readSamplesOnPool(sf->file, sf->swap, code, total, h.weight, Weighting::Divide,
                                          m->data[0], sf->pool)
                      : -1;
    if (got < 0) got = readSamples(sf->file, sf->swap, code, total, h.weight, Weighting::Divide, m->data[0]);
    sf->lastMatrix.rows = h.frames;
    sf->lastMatrix.cols = h.order;
    sf->lastMatrix.bits = h.bits;
    sf->lastMatrix.weight = h.weight;
    sf->lastMatrix.swap = sf->swap;
    sf->lastMatrix.whole = got == total && sf->lastMatrix.dataOffset >= 0;
    std::fill(m->data[0] + got, m->data[0] + total, 0.0);
    spDebug(-20, "xdmReadCustomData", "readByte = %ld, chunkSize = %ld, weight = %f, bitst = %d\n",
            30 + got * (h.bits / 8), static_cast<long>(sf->chunkSize), h.weight, h.bits);
    report(h, shiftMs, bits, weight, fftl);
    loadChunkInfo(sf);
    return m;
}

namespace {

// Where rows first .. first + count - 1 of the matrix start, in bytes; -1 when the request
// does not fit the layout.
long rowsOffset(const StraightMatrixLayout& layout, int32_t first, int32_t count, const void* dst) {
    if (dst == nullptr || !layout.whole || layout.dataOffset < 0 || layout.cols < 1 || first < 0 || count < 0 ||
        count > layout.rows - first) {
        return -1;
    }
    return layout.dataOffset + static_cast<long>(first) * layout.cols * spSampleBytes(spSampleCodeForBits(layout.bits));
}

}  // namespace

bool readMatrixRows(FILE* file, const StraightMatrixLayout& layout, int32_t first, int32_t count, double* dst) {
    const long offset = file != nullptr ? rowsOffset(layout, first, count, dst) : -1;
    if (offset < 0 || std::fseek(file, offset, SEEK_SET) != 0) return false;
    const long values = static_cast<long>(count) * layout.cols;
    return readSamples(file, layout.swap, spSampleCodeForBits(layout.bits), values, layout.weight, Weighting::Divide,
                       dst) == values;
}

bool readMatrixRowsAt(int fd, const StraightMatrixLayout& layout, int32_t first, int32_t count, double* dst) {
    long offset = fd >= 0 ? rowsOffset(layout, first, count, dst) : -1;
    if (offset < 0) return false;
    auto read = [fd, &offset](unsigned char* raw, size_t bytes) {
        const long got = readAt(fd, raw, static_cast<long>(bytes), offset);
        offset += got;
        return static_cast<size_t>(got);
    };
    const long values = static_cast<long>(count) * layout.cols;
    return readSamplesWith(read, layout.swap, spSampleCodeForBits(layout.bits), values, layout.weight,
                           Weighting::Divide, dst) == values;
}
