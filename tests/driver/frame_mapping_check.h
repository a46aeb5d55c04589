#pragma once
// Whether every frame of a note stays inside its analysis: the check that a voicebank
// table's timing values fit its recordings.

#include <cstdint>

#include "driver/frame_mapping.h"
#include "sequence/note.h"

namespace mapping_check {

struct Outside {
    int32_t frame = -1;  // the note's first frame that reads outside; -1 when none does
    int32_t reads = 0;   // the analysis frame it reads
};

// The first frame of a note of `length` output frames (1 ms) at `dynamics`, with the
// table's offset, consonant and blank, that reads an analysis frame outside `from` .. A - 1
// (A the analysis' frame count).
inline Outside firstFrameOutside(int32_t offset, int32_t consonant, int32_t blank, int32_t A, int32_t length,
                                 int dynamics, int32_t from = 0) {
    Note n(0, 0);
    n.dynamics = static_cast<uint8_t>(dynamics);
    n.offset = offset;
    n.consonant = consonant;
    n.blank = blank;
    n.startFrame = 0;
    n.endFrame = length;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t k = analysisFrameIndex(i, n, A, 1.0);
        if (k < from || k >= A) return {i, k};
    }
    return {};
}

}  // namespace mapping_check
