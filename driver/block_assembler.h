#pragma once
// BlockAssembler: the second pass over the song's frames. It makes the rows of a block of
// frames from the SongPlan and the analyses of its store.

#include <cstdint>
#include <vector>

#include "driver/frame_rows.h"
#include "driver/song_plan.h"

class ThreadPool;

class BlockAssembler {
public:
    // `plan` must outlive the assembler; its store is used (and trimmed) by every fill.
    // With a pool, the rows of a block are made on its threads (the loads stay on the
    // calling thread, in frame order); the pool must outlive the assembler too.
    explicit BlockAssembler(SongPlan& plan, ThreadPool* pool = nullptr);

    // Writes the rows of frames first .. first + count - 1 of the plan: ap[i] and
    // spectrum[i] point at plan.apLength and plan.specLength doubles of the caller's. False
    // when the frames lie outside the plan or an analysis no longer gives a frame the first
    // pass read (its file changed in between); the rows are then incomplete. With
    // `wanted` (count flags), the rows of frames whose flag is 0 are left as they are.
    bool fill(int32_t first, int32_t count, double* const* ap, double* const* spectrum,
              const uint8_t* wanted = nullptr);

    // fill in three steps, for a caller that runs the rows beside other work on the same
    // pool: begin takes the block's analysis rows (on the calling thread) and returns how
    // many pieces of work make its rows (-1 when fill would fail; end need not be called);
    // piece(i, thread) does piece i on pool thread `thread` (each i once, concurrently only
    // with other pieces and work that prints nothing: the printers are muted from begin to
    // end); end finishes the block. Longer pieces come first.
    // With ap and spectrum null, begin makes no rows: makeRow makes them one by one.
    long begin(int32_t first, int32_t count, double* const* ap, double* const* spectrum,
               const uint8_t* wanted = nullptr);
    void piece(long i, int thread);
    void end();

    // The rows of frame `frame` of one of the last two blocks begun (by a begin without
    // rows) into ap and spectrum, on pool thread `thread`: the rows fill would make. Valid
    // from the block's begin until the second trim after it (the end of the next block
    // but one); runs concurrently with other makeRow calls and with pieces.
    void makeRow(int32_t frame, int thread, double* ap, double* spectrum);

private:
    // The frames of each analysis that frames first .. first + count - 1 read.
    void spansOf(int32_t first, int32_t count, std::vector<FrameSpan>* spans) const;

    SongPlan& plan_;
    ThreadPool* pool_;
    // The analysis rows of the frames of the last two blocks begun, by begin's parity.
    struct Begun {
        int32_t first = 0, count = 0;
        std::vector<FrameRows> current, next;
    };
    Begun begun_[2];
    int parity_ = 0;  // begun_[parity_] is the last block begun
    std::vector<FrameSpan> spans_;
    std::vector<FrameScratch> scratch_;  // one per thread
    // The block between begin and end.
    int32_t first_ = 0, ahead_ = 0;
    double* const* ap_ = nullptr;
    double* const* spectrum_ = nullptr;
    const uint8_t* wanted_ = nullptr;
    bool wasMuted_ = false;
};
