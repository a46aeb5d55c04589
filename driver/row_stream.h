#pragma once
// RowStream: the synthesis's row source for a planned song. The synthesis asks for the
// blocks of frames in order; the stream readies each block's analysis rows (with a pool,
// the next block's beside the synthesis's work on the current one), and every pulse or
// burst then makes its frame's two rows itself, into its thread's own buffer, so the song's
// rows are never held and no row crosses between threads.

#include <atomic>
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
    // synthesis's calling thread only). When `cancel` is not null and becomes true, the
    // next block is refused, which ends the synthesis as failed (a block is about a
    // quarter of a second of song, so the synthesis stops within one block's work).
    RowStream(SongPlan& plan, int threads, const std::atomic<bool>* cancel = nullptr);
    ~RowStream();
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // The source to hand to the synthesis; valid while the stream lives.
    const SynthRowSource* source() const { return &source_; }

    // The threads the rows are made on (null: the calling thread only); valid while the
    // stream lives.
    ThreadPool* pool() const { return pool_.get(); }

    // Bytes of the row buffers on `threads` threads.
    static double bufferBytes(int32_t apLength, int32_t specLength, int threads);

private:
    bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }
    static int fetch(SynthRowBlock* block, void* userData);
    static long start(const SynthRowBlock* block, void* userData);
    static void piece(long i, int thread, void* userData);
    static int end(SynthRowBlock* block, void* userData);
    // A frame's rows on pool thread `thread`; frames without a note share the zero row.
    static void make(const SynthRowBlock* block, int32_t i, int thread, const double** ap, const double** spectrum,
                     void* userData);

    SongPlan& plan_;
    const std::atomic<bool>* cancel_;
    std::unique_ptr<ThreadPool> pool_;
    BlockAssembler assembler_;
    std::vector<double> rows_;   // per thread: one aperiodicity row, then one spectrum row
    std::vector<double> zeros_;  // the rows of every frame without a note, read only
    SynthRowSource source_{};
};
