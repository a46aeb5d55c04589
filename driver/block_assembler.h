#pragma once
// BlockAssembler: the second pass over the song's frames. It makes the rows of a block of
// frames from the SongPlan and the analyses of its store.

#include <cstdint>
#include <vector>

#include "driver/frame_rows.h"
#include "driver/song_plan.h"

class BlockAssembler {
public:
    // `plan` must outlive the assembler; its store is used (and trimmed) by every fill.
    explicit BlockAssembler(SongPlan& plan) : plan_(plan) {}

    // Writes the rows of frames first .. first + count - 1 of the plan: ap[i] and
    // spectrum[i] point at plan.apLength and plan.specLength doubles of the caller's. False
    // when the frames lie outside the plan or an analysis no longer gives a frame the first
    // pass read (its file changed in between); the rows are then incomplete.
    bool fill(int32_t first, int32_t count, double* const* ap, double* const* spectrum);

private:
    SongPlan& plan_;
    std::vector<FrameRows> current_, next_;
    FrameScratch scratch_;
};
