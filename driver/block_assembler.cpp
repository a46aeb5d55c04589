#include "driver/block_assembler.h"

bool BlockAssembler::fill(int32_t first, int32_t count, double* const* ap, double* const* spectrum) {
    if (first < 0 || count < 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > plan_.frames.size()) {
        return false;
    }
    AnalysisStore& store = *plan_.store;
    store.beginRound();
    // The analyses first, in frame order on this thread (a decode may be needed); then the
    // rows of every frame.
    current_.resize(static_cast<size_t>(count));
    next_.resize(static_cast<size_t>(count));
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load < 0) continue;
        ok = store.rows(p.load, p.frame, &current_[static_cast<size_t>(i)]);
        if (ok && p.nextLoad >= 0) ok = store.rows(p.nextLoad, p.nextFrame, &next_[static_cast<size_t>(i)]);
    }
    if (ok) {
        for (int32_t i = 0; i < count; ++i) {
            const size_t k = static_cast<size_t>(i);
            const FramePlan& p = plan_.frames[static_cast<size_t>(first) + k];
            assembleFrameRows(p, current_[k], p.nextLoad >= 0 ? &next_[k] : nullptr, ap[i], plan_.apLength,
                              spectrum[i], plan_.specLength, scratch_);
        }
    }
    store.trim();
    return ok;
}
