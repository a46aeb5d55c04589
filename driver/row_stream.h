#pragma once
// RowStream: the synthesis's row source for a planned song. The synthesis asks for the
// spectrum and aperiodicity rows a block of frames at a time, each block once and in
// order; the stream makes the blocks into two block buffers in turn (with a pool, the next
// block's rows are made while the synthesis works on the current one), so the song's rows
// are never held whole.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/block_assembler.h"
#include "driver/song_plan.h"
#include "straight/row_source.h"

class ThreadPool;

class RowStream {
public:
    // Frames per block: about a quarter of a second at 1 ms frames. A block holds the
    // analyses of every note it spans decoded at once, so a shorter block keeps fewer of
    // them (a few tens of MB less at the peak than a second's block) while still giving
    // each thread many pulses.
    static constexpr int32_t kRowBlockFrames = 256;

    // `plan` must outlive the stream. The rows are made on `threads` threads (1: on the
    // synthesis's calling thread only).
    RowStream(SongPlan& plan, int threads);
    ~RowStream();
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // The source to hand to the synthesis; valid while the stream lives.
    const SynthRowSource* source() const { return &source_; }

    // The threads the rows are made on (null: the calling thread only); valid while the
    // stream lives.
    ThreadPool* pool() const { return pool_.get(); }

    // Bytes of the block buffers.
    static double bufferBytes(int32_t apLength, int32_t specLength);

private:
    static int fetch(SynthRowBlock* block, void* userData);
    static long start(const SynthRowBlock* block, void* userData);
    static void piece(long i, int thread, void* userData);
    static int end(SynthRowBlock* block, void* userData);
    // The slots of a block made into buffer `buffer`; frames without a note get the zero row.
    void handOut(SynthRowBlock* block, int buffer) const;
    // The flags of the rows to make: those wanted that are not the zero row.
    const uint8_t* toMake(const SynthRowBlock* block);

    SongPlan& plan_;
    std::unique_ptr<ThreadPool> pool_;
    BlockAssembler assembler_;
    std::vector<double> buffer_;  // two blocks of kRowBlockFrames rows of each kind
    std::vector<double*> apRows_[2], specRows_[2];
    std::vector<double> zeros_;  // the rows of every frame without a note, read only
    std::vector<uint8_t> make_;  // toMake's flags
    int next_ = 0;  // the buffer the next block goes into
    SynthRowSource source_{};
};
