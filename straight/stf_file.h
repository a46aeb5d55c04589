#pragma once
// StraightFile: an open analysis file (.stf) and the steps that walk its chunks.
//
// The file is "STRT", the byte-order mark 0xFEFF in the file's order, header size (int32),
// header words 1 and 2 (int16), the sampling frequency (int32), then chunks: a 4-byte id,
// a signed 32-bit payload size and the payload. The handle reads one chunk header ahead:
// after the file header and after every chunk read or skipped, the next chunk's id and
// size are pending (the id is empty when no further chunk header could be read).
//
// Unsound input never makes the reader loop or allocate beyond what the file could fill:
// a chunk header whose size is below 0 counts as no further chunk, and one chunk's
// samples may claim at most straightFileValueBudget(file bytes) bytes of doubles.

#include <cstdint>
#include <cstdio>

#include "straight/records.h"

struct StraightFile {
    FILE* file;
    int swap;                 // 1 when the file's byte order differs from the host's
    int32_t headerSize;       // 8 in a handle opened for writing; not used by the reader
    int16_t headerWord1;      // not interpreted
    int16_t headerWord2;      // not interpreted; 1 until the header is read
    int32_t samplingFrequency;  // Hz; 8000 until the header is read
    // shiftMs, bits and weight of the last chunk of each kind read ("AP  " shift goes to
    // the source record). Defaults 1.0, 64, 1.0.
    double f0ShiftMs;
    int16_t f0Bits;
    double f0Weight;
    int16_t apBits;
    double apWeight;
    double specShiftMs;
    int16_t specBits;
    double specWeight;
    char* chkl;  // payloads of the leading text chunks, owned, or null
    char* nxfl;
    char chunkId[5];    // pending chunk id with terminator; "" when none
    int32_t chunkSize;  // its payload size
    long chunkStart;    // file offset of the pending chunk's payload
    long fileBytes;     // size of the file opened for reading; -1 when unknown
};

// Opens `path` in binary mode: mode "r..." checks the magic and byte-order mark and reads
// the header size and word 1; "w..." only creates the file. Null for a null or empty path,
// another mode, an unopenable file ("Cannot open file: %s\n") or a file that does not
// start like an analysis file ("%s is a wrong STRAIGHT file\n"; nothing when the header
// size or word 1 is missing).
StraightFile* straightFileOpen(const char* path, const char* mode);

// Reads header word 2 and the sampling frequency (stored into config->params as Hz),
// then the leading "CHKL"/"NXFL" text chunks (a later one replaces an earlier one).
// 1 when a further chunk header is pending, else 0.
int straightFileLoadHeader(StraightFile* sf, StraightConfig* config);

// Copies the pending id (5 bytes with terminator) and size into `id`/`size` when not null.
// 0 for a null handle or stream or when no chunk is pending. Reads nothing.
int straightFileGetChunkInfo(StraightFile* sf, char* id, int32_t* size);

// Moves forward `size` bytes and reads the next chunk header. 1 when the move succeeded;
// a size below 0 moves nothing, leaves nothing pending and gives 0.
int straightFileSkipChunk(StraightFile* sf, int32_t size);

// Loaders of the pending data chunk (each returns 0 for a null handle, stream or record).
// A chunk that cannot be read (header cut short, frames * order <= 0, bits below 16,
// samples claiming more than the file could fill) leaves the record without that data,
// is skipped by its size and gives 0.
//
// "F0  ": slot 0 of the source gets frames * order values (stored * weight); the config's
// f0ShiftMs becomes the chunk's shiftMs.
int straightFileLoadF0(StraightFile* sf, StraightSource* source);
// "AP  ": frames x order values (stored / weight), converted to the config's f0ShiftMs
// (to the F0 contour's length when slot 0 holds one); the config's fftLength becomes
// the larger of itself and the chunk's fftl; the source's apShiftMs the chunk's shiftMs.
// When the conversion cannot be made (a shift <= 0 or not finite, or a result beyond
// the file's budget) the source is left without aperiodicity and the result is 0.
int straightFileLoadAp(StraightFile* sf, StraightSource* source);
// Spectrogram chunk: frames x order values (stored / weight); the config's frameShiftMs and
// fftLength become the chunk's shiftMs and fftl.
int straightFileLoadSpecgram(StraightFile* sf, StraightSpecgram* specgram);

// Frees both texts, closes the stream and frees the handle; 0 for a null handle or stream.
int straightFileClose(StraightFile* sf);

// Largest number of bytes of doubles one chunk (or one converted matrix) of a file of
// `fileBytes` bytes may take: a small multiple of the file's size plus a constant, so a
// cut-short file of a plausible size still loads with zeros for its missing samples.
long straightFileValueBudget(long fileBytes);

// --- Steps shared by the chunk readers (named as their diagnostics print them) ---

// Empties the pending id and size, then reads a 4-byte id and a 32-bit size into them.
// 1 when both were read and the size is not below 0.
int loadChunkInfo(StraightFile* sf);

// Replaces *text by a new terminated string of the pending chunk's payload (as many of
// its bytes as the file holds). 1 when the whole payload was read.
int readStringChunk(StraightFile* sf, char** text);

struct StraightDataChunkHeader {
    double shiftMs;
    int32_t frames;
    int32_t fftl;
    int16_t bits;
    double weight;
    int32_t dataSize;
    int32_t order;  // dataSize / (bits / 8) / frames; 0 when bits / 8 or frames is <= 0
};

// Reads the six fields of a data chunk's header in file order and computes order.
// 30 (the bytes read) on success, -1 when any field could not be read.
int readDataChunkHeader(StraightFile* sf, StraightDataChunkHeader* header);
