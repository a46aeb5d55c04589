#pragma once
// The open analysis file's handle and the steps every chunk reader shares: the pending
// chunk header, text payloads, the data chunk header and the bound on what one chunk may
// claim. The file's layout and the handle's read-ahead are described in stf_file.h.

#include <cstdint>
#include <cstdio>

// Identifiers of the three data chunks (4 bytes, space padded).
inline constexpr char kStfF0Id[] = "F0  ";
inline constexpr char kStfAperiodicityId[] = "AP  ";
// The spectrogram's id, written letter by letter.
inline constexpr char kStfSpectrogramId[] = {'S', 'P', 'E', 'C', '\0'};

// Where a matrix read from a data chunk lies in its file, so that rows of it can be read
// again without the rest. `whole` is false when the file could not fill the matrix.
struct StraightMatrixLayout {
    long dataOffset = -1;  // file offset of the first sample
    int32_t rows = 0, cols = 0;
    int16_t bits = 0;
    double weight = 1.0;
    int swap = 0;
    bool whole = false;
};

class ThreadPool;

struct StraightFile {
    FILE* file;
    ThreadPool* pool;         // threads that decode the matrices beside the calling thread, or null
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
    StraightMatrixLayout lastMatrix;  // where the last matrix read lies in the file
    // Where the source's aperiodicity and the spectrogram lie, as read unchanged; not
    // whole when there is none or it was converted.
    StraightMatrixLayout apMatrix, specMatrix;
    // An aperiodicity brought to the F0 frame grid: where the matrix read lies (whole when
    // read in full), its frame shift and the grid's; not whole otherwise.
    StraightMatrixLayout apReadMatrix;
    double apReadShiftMs, apGridShiftMs;
};

// Reads a 16- or 32-bit integer in the file's byte order; false at the end of the file.
bool readFileInt16(StraightFile* sf, int16_t* v);
bool readFileInt32(StraightFile* sf, int32_t* v);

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
