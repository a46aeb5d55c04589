/*
 * Reads a STRAIGHT file chunk by chunk through one handle that owns the open file. Opening checks
 * the signature and byte order, the header load takes the leading text chunks and stops at the
 * first other chunk, and the three loaders then read F0, aperiodicity and spectrogram from the
 * current position. They share the pending chunk header in the handle, and a failed load moves on
 * to the next chunk. F0 belongs before aperiodicity, whose rows are resampled onto the F0 frame
 * grid when the shifts differ.
 */
#include "straight/stf_file.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "signal/byte_order.h"
#include "signal/memory.h"
#include "signal/printer.h"
#include "straight/custom_data.h"
#include "straight/resample_frames.h"
#include "straight/stf_chunks.h"
#include "signal/input_file.h"
#include "signal/message_text.h"

namespace {

bool readBytes(FILE* f, void* dst, size_t n) { return std::fread(dst, 1, n, f) == n; }

// Gives -1 for a pipe or device, which has no fixed size to derive a budget from.
long fileSizeOf(FILE* f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}

// No constructor runs on this memory, so the member defaults of StraightMatrixLayout do not apply;
// a layout counts only once its `whole` is true.
StraightFile* newHandle(FILE* f) {
    auto* sf = static_cast<StraightFile*>(spCalloc(sizeof(StraightFile)));
    sf->file = f;
    sf->headerWord2 = 1;
    sf->samplingFrequency = 8000;
    sf->f0ShiftMs = sf->specShiftMs = 1.0;
    sf->f0Weight = sf->apWeight = sf->specWeight = 1.0;
    sf->f0Bits = sf->apBits = sf->specBits = 64;
    sf->fileBytes = -1;
    return sf;
}

// Moves past the rest of the pending chunk (never backwards, so every chunk header read
// lies beyond the one before) and reads the next chunk header.
void skipRestOfChunk(StraightFile* sf) {
    long here = std::ftell(sf->file);
    long end = sf->chunkStart + static_cast<long>(sf->chunkSize);
    // With a payload at 100 of 50 bytes, position 130 seeks to 150, while 150 or beyond stays put.
    // A failed ftell (-1) seeks nowhere.
    if (here >= 0 && end > here) std::fseek(sf->file, end, SEEK_SET);
    loadChunkInfo(sf);
}

bool finitePositive(double x) { return std::isfinite(x) && x > 0.0; }

// The aperiodicity read at apShiftMs, brought to the F0 frame grid; null when that cannot
// be done soundly.
DoubleMatrix* convertAp(const StraightFile* sf, const StraightSource* source, DoubleMatrix* read,
                        double f0ShiftMs) {
    const double apShiftMs = source->apShiftMs;
    if (!finitePositive(apShiftMs) || !finitePositive(f0ShiftMs)) return nullptr;
    const DoubleVector* f0 = source->f0Slots != nullptr ? source->f0Slots[0] : nullptr;
    // F0's length decides when it is loaded, so both have one row per frame. Otherwise the
    // duration is kept, rounded up: 3 rows at 5 ms on a 2 ms grid give 7.5, so 8 rows.
    double target = f0 != nullptr ? static_cast<double>(f0->length)
                                  : std::ceil(static_cast<double>(read->rows) * apShiftMs / f0ShiftMs);
    const double budget = static_cast<double>(straightFileValueBudget(sf->fileBytes));
    // Tested in double, where the product cannot wrap, and before the cast to int32_t, which is
    // undefined for values out of range. The negated comparison also rejects NaN.
    if (!(target >= 1.0) || target > 2147483647.0 ||
        target * static_cast<double>(read->cols) * sizeof(double) > budget) {
        return nullptr;
    }
    return xdmResampleFrames(read, apShiftMs, static_cast<int32_t>(target), f0ShiftMs, sf->pool);
}

}  // namespace

StraightFile* straightFileOpen(const char* path, const char* mode) {
    if (path == nullptr || path[0] == '\0' || mode == nullptr) return nullptr;
    if (mode[0] != 'r' && mode[0] != 'w') return nullptr;
    const bool reading = mode[0] == 'r';
    // A path refused by spAdmitInput leaves f null and ends in the same message as a failed fopen.
    // Writing does not ask it.
    FILE* f = !reading || spAdmitInput(path) ? std::fopen(path, reading ? "rb" : "wb") : nullptr;
    if (f == nullptr) {
        spMessage("Cannot open file: %s\n", spEscapeControls(path).c_str());
        return nullptr;
    }
    if (!reading) {
        StraightFile* sf = newHandle(f);
        sf->headerSize = 8;
        return sf;
    }
    char magic[5] = {0, 0, 0, 0, 0};
    unsigned char mark[2];
    size_t gotMagic = std::fread(magic, 1, 4, f);
    bool gotMark = gotMagic == 4 && readBytes(f, mark, 2);
    // The cast to unsigned matters: as a signed 16-bit value 0xFEFF is -257 and would never equal
    // the constant below.
    int endianId = gotMark ? static_cast<uint16_t>(spDecodeInt16(mark, 0)) : 0;
    if (!gotMark || std::memcmp(magic, "STRT", 4) != 0 || (endianId != 0xFEFF && endianId != 0xFFFE)) {
        spDebug(10, "straightFileOpen", "Id = %s, endianId = %d\n", magic, endianId);
        spMessage("%s is a wrong STRAIGHT file\n", path);
        std::fclose(f);
        return nullptr;
    }
    StraightFile* sf = newHandle(f);
    // Set before the reads below, since readFileInt32 and readFileInt16 decode in the file's byte
    // order.
    sf->swap = endianId == 0xFEFF ? 0 : 1;
    sf->fileBytes = fileSizeOf(f);
    if (!readFileInt32(sf, &sf->headerSize) || !readFileInt16(sf, &sf->headerWord1)) {
        std::fclose(f);
        spFree(sf);
        return nullptr;
    }
    return sf;
}

// Continues at the byte where straightFileOpen stopped, so it must come right after it. On success
// the first chunk that is not text is pending, its payload unread.
int straightFileLoadHeader(StraightFile* sf, StraightConfig* config) {
    if (sf == nullptr || sf->file == nullptr || config == nullptr) return 0;
    if (!readFileInt16(sf, &sf->headerWord2) || !readFileInt32(sf, &sf->samplingFrequency)) return 0;
    config->params.samplingFrequency = static_cast<double>(sf->samplingFrequency);
    for (;;) {
        if (!loadChunkInfo(sf)) return 0;
        if (std::strcmp(sf->chunkId, "CHKL") == 0) {
            // The result is not checked: if the payload was cut short, the next loadChunkInfo
            // finds no header and ends the loop with 0.
            readStringChunk(sf, &sf->chkl);
        } else if (std::strcmp(sf->chunkId, "NXFL") == 0) {
            readStringChunk(sf, &sf->nxfl);
        } else {
            spDebug(20, "straightFileLoadHeader", "nextChunkId = %s, nextChunkSize = %ld\n",
                    sf->chunkId, static_cast<long>(sf->chunkSize));
            return 1;
        }
    }
}

int straightFileGetChunkInfo(StraightFile* sf, char* id, int32_t* size) {
    if (sf == nullptr || sf->file == nullptr || sf->chunkId[0] == '\0') return 0;
    // Five bytes include the terminator, so id needs room for 5.
    if (id != nullptr) std::memcpy(id, sf->chunkId, 5);
    if (size != nullptr) *size = sf->chunkSize;
    return 1;
}

// Skips from the current position, not from the chunk's start. The result tells whether the seek
// worked, not whether another chunk follows; straightFileGetChunkInfo tells that. A negative size
// drops the pending chunk without moving.
int straightFileSkipChunk(StraightFile* sf, int32_t size) {
    if (sf == nullptr || sf->file == nullptr) return 0;
    if (size < 0) {
        sf->chunkId[0] = '\0';
        sf->chunkSize = 0;
        return 0;
    }
    int moved = std::fseek(sf->file, static_cast<long>(size), SEEK_CUR) == 0 ? 1 : 0;
    loadChunkInfo(sf);
    return moved;
}

int straightFileLoadF0(StraightFile* sf, StraightSource* source) {
    if (sf == nullptr || sf->file == nullptr || source == nullptr) return 0;
    if (source->f0Slots == nullptr) {
        source->f0Slots = static_cast<DoubleVector**>(spCalloc(2 * sizeof(DoubleVector*)));
    }
    xdvfree(source->f0Slots[0]);
    // Cleared at once, so a failed read leaves no F0 rather than a freed pointer.
    source->f0Slots[0] = nullptr;
    double shiftMs;
    int16_t bits;
    double weight;
    DoubleVector* f0 = xdvReadCustomData(sf, &shiftMs, &bits, &weight, nullptr);
    if (f0 == nullptr) {
        skipRestOfChunk(sf);
        return 0;
    }
    source->f0Slots[0] = f0;
    sf->f0ShiftMs = shiftMs;
    sf->f0Bits = bits;
    sf->f0Weight = weight;
    // straightFileLoadAp compares its own shift with this value to decide whether to resample.
    if (source->config != nullptr) source->config->params.f0ShiftMs = shiftMs;
    return 1;
}

int straightFileLoadAp(StraightFile* sf, StraightSource* source) {
    if (sf == nullptr || sf->file == nullptr || source == nullptr) return 0;
    xdmfree(source->ap);
    source->ap = nullptr;
    sf->apMatrix = sf->apReadMatrix = StraightMatrixLayout{};
    double shiftMs;
    int16_t bits;
    double weight;
    int32_t fftl;
    DoubleMatrix* read = xdmReadCustomData(sf, &shiftMs, &bits, &weight, &fftl);
    if (read == nullptr) {
        skipRestOfChunk(sf);
        return 0;
    }
    // Must precede convertAp, which takes the shift from here. It stays the file's shift even
    // after conversion.
    source->apShiftMs = shiftMs;
    sf->apBits = bits;
    sf->apWeight = weight;
    StraightConfig* config = source->config;
    if (config == nullptr) {
        source->ap = read;
        sf->apMatrix = sf->lastMatrix;
        return 1;
    }
    // Only raised here: 1024 becomes 2048 for a chunk with 2048, but stays 1024 for one with 512.
    // The spectrogram's loader overwrites it instead.
    if (fftl > config->params.fftLength) config->params.fftLength = fftl;
    if (config->params.f0ShiftMs == shiftMs) {
        source->ap = read;
        sf->apMatrix = sf->lastMatrix;
        return 1;
    }
    source->ap = convertAp(sf, source, read, config->params.f0ShiftMs);
    if (source->ap != nullptr) {
        // The rows in the file no longer match source->ap, so the layout goes to apReadMatrix with
        // both shifts, and apMatrix stays not whole.
        sf->apReadMatrix = sf->lastMatrix;
        sf->apReadShiftMs = shiftMs;
        sf->apGridShiftMs = config->params.f0ShiftMs;
    }
    // The converted matrix is a separate allocation, so the one read is released whether or not
    // conversion succeeded.
    xdmfree(read);
    return source->ap != nullptr ? 1 : 0;
}

int straightFileLoadSpecgram(StraightFile* sf, StraightSpecgram* specgram) {
    if (sf == nullptr || sf->file == nullptr || specgram == nullptr) return 0;
    xdmfree(specgram->specgram);
    specgram->specgram = nullptr;
    sf->specMatrix = StraightMatrixLayout{};
    double shiftMs;
    int16_t bits;
    double weight;
    int32_t fftl;
    DoubleMatrix* m = xdmReadCustomData(sf, &shiftMs, &bits, &weight, &fftl);
    if (m == nullptr) {
        skipRestOfChunk(sf);
        return 0;
    }
    specgram->specgram = m;
    // Copied now because lastMatrix describes just the latest matrix read.
    sf->specMatrix = sf->lastMatrix;
    sf->specShiftMs = shiftMs;
    sf->specBits = bits;
    sf->specWeight = weight;
    if (specgram->config != nullptr) {
        specgram->config->params.frameShiftMs = shiftMs;
        specgram->config->params.fftLength = fftl;
    }
    return 1;
}

// Ends the handle and its text payloads, so pointers to chkl or nxfl die here too. Loaded F0,
// aperiodicity and spectrogram stay with their source and specgram records.
int straightFileClose(StraightFile* sf) {
    if (sf == nullptr || sf->file == nullptr) return 0;
    spFree(sf->chkl);
    spFree(sf->nxfl);
    std::fclose(sf->file);
    spFree(sf);
    return 1;
}
