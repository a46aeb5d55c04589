#pragma once
// SynthRowSource: where the synthesis reads the song's spectrum and aperiodicity rows. The
// synthesis asks for them in blocks of consecutive frames, each block once and in
// increasing order, so a caller can build the rows as they are consumed and never hold the
// whole song's rows; a default source reads whole-song matrices.
//
// Contract of a source:
// - Blocks [0, B), [B, 2B), ... cover frames 0 .. f0len - 1 (f0len = min(frames, F0
//   length); the last block may be shorter). Every block is requested, exactly once, in
//   increasing order, until the synthesis ends or fails.
// - A pulse or burst of frame r reads only row r, so once block b + 1 is requested no row
//   of block b or earlier is read again. A block says which of its rows a pulse or burst
//   reads (the marks do not depend on the rows), so a source may skip making the others.
// - The rows belong to the source and must stay valid and unchanged until the source's
//   next call or the end of the synthesis call, whichever comes first; one block buffer,
//   reused, is enough. A source that makes blocks in steps (start/piece/end below) keeps
//   a block's rows until the end of the next block instead: two buffers, used in turn.
// - fetch, start and end run on the thread that called the synthesis, never concurrently
//   with themselves or each other. fetch never runs while a synthesis worker runs, so it
//   may use threads of its own, or the pool it hands to the synthesis.
// - A source with start/piece/end and a pool lets the synthesis make block b + 1's rows
//   beside its work on block b: start(b + 1) returns how many pieces of work remain (-1:
//   failure), the synthesis runs piece(i, thread) for each on its pool's threads (thread
//   = the pool's thread index) alongside its own tasks, which read block b's rows and
//   print nothing, then calls end(b + 1), which fills the slots like fetch, once every
//   event of block b is computed.
// - A source with make fills no slots: its fetch (or end) leaves them null, and each pulse
//   or burst of frame first + i calls make(block, i, thread, &ap, &spectrum, userData) on
//   the pool thread `thread` that computes it, which points ap and spectrum at the frame's
//   rows, made by the source in memory of its own for that thread and valid until the
//   same thread's next make call. make runs concurrently on several threads, prints
//   nothing and cannot fail; a block's make calls come after its fetch (stepped: its end)
//   and before the next block's end. No block then has wanted flags.

#include <cstdint>

struct DoubleMatrix;
class ThreadPool;

// Frames per block when SynthRowSource::blockFrames is 0: at 1 ms frames about a second of
// song, enough pulses to keep every thread busy, 8 MB of rows at 513 columns.
constexpr int32_t kDefaultRowBlockFrames = 1024;

// One request: frames first .. first + count - 1.
struct SynthRowBlock {
    int32_t first;
    int32_t count;                // 1 .. the block size
    const double** spectrum;      // count slots (the synthesis's): set slot i to frame
                                  // first + i's spectrum row, specCols magnitudes >= 0
    const double** aperiodicity;  // count slots: frame first + i's row of apCols dB values
    // count flags, or null: the synthesis reads frame first + i only when wanted[i] is
    // not 0. The slots of the others must still be set, to rows of the right lengths
    // whose values do not matter.
    const uint8_t* wanted = nullptr;
};

// Fills every slot of the block (the synthesis nulls them first): 1 on success, 0 to make
// the synthesis fail.
typedef int (*SynthRowCallback)(SynthRowBlock* block, void* userData);
typedef long (*SynthRowStartCallback)(const SynthRowBlock* block, void* userData);
typedef void (*SynthRowPieceCallback)(long piece, int thread, void* userData);
typedef void (*SynthRowMakeCallback)(const SynthRowBlock* block, int32_t i, int thread, const double** ap,
                                     const double** spectrum, void* userData);

struct SynthRowSource {
    int32_t frames;       // spectrum rows of the song
    int32_t specCols;     // fftl / 2 + 1, fftl a power of two
    int32_t apCols;       // >= 1
    double spectrumMax;   // largest value of spectrum rows 0 .. frames - 1 (0 if none is
                          // larger): every pulse's log floor is proportional to it
    int32_t blockFrames;  // frames per request, 0 = kDefaultRowBlockFrames
    SynthRowCallback fetch;
    void* userData;
    ThreadPool* pool;     // the threads the synthesis computes on, or null: its own pool
                          // of defaultThreadCount() threads (signal/threads.h)
    // Blocks made in steps beside the synthesis (used only with a pool; all three or none).
    SynthRowStartCallback start;
    SynthRowPieceCallback piece;
    SynthRowCallback end;
    SynthRowMakeCallback make = nullptr;  // rows made frame by frame by the events (see above)
};

// The default source's state: the two whole-song matrices it reads in place.
struct SynthMatrixRows {
    const DoubleMatrix* specgram;  // frames x bins
    const DoubleMatrix* ap;        // frames x bands
};

// Sets *source to read `specgram` and `ap` in place through *rows (caller-owned, like the
// matrices it must outlive the synthesis), spectrumMax scanned from every row. A request
// beyond either matrix's rows fails. 0 (nothing changed) for a null argument or a matrix
// without columns.
int straightRowSourceFromMatrices(SynthRowSource* source, SynthMatrixRows* rows,
                                  const DoubleMatrix* specgram, const DoubleMatrix* ap);
