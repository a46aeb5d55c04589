#pragma once
// Reading an open analysis file (.stf, the handle StraightFile of stf_chunks.h) chunk by chunk.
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
#include "straight/stf_chunks.h"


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
