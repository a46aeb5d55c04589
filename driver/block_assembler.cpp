#include "driver/block_assembler.h"

#include "signal/thread_pool.h"

BlockAssembler::BlockAssembler(SongPlan& plan, ThreadPool* pool)
    : plan_(plan), pool_(pool), scratch_(static_cast<size_t>(pool != nullptr ? pool->size() : 1)) {}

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
    // The analyses the block reads, decoded side by side where they were let go.
    handles_.clear();
    int32_t lastLoad = -1, lastNext = -1;
    for (int32_t i = 0; i < count; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load >= 0 && p.load != lastLoad) handles_.push_back(lastLoad = p.load);
        if (p.nextLoad >= 0 && p.nextLoad != lastNext) handles_.push_back(lastNext = p.nextLoad);
    }
    store.prepare(handles_, pool_);
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load < 0) continue;
        ok = store.rows(p.load, p.frame, &current_[static_cast<size_t>(i)]);
        if (ok && p.nextLoad >= 0) ok = store.rows(p.nextLoad, p.nextFrame, &next_[static_cast<size_t>(i)]);
    }
    if (ok) {
        // Each frame's rows depend on its plan and analysis rows only.
        auto makeRows = [&](long i, int thread) {
            const size_t k = static_cast<size_t>(i);
            const FramePlan& p = plan_.frames[static_cast<size_t>(first) + k];
            assembleFrameRows(p, current_[k], p.nextLoad >= 0 ? &next_[k] : nullptr, ap[i], plan_.apLength,
                              spectrum[i], plan_.specLength, scratch_[static_cast<size_t>(thread)]);
        };
        if (pool_ != nullptr && pool_->size() > 1) {
            pool_->parallelFor(count, makeRows);
        } else {
            for (int32_t i = 0; i < count; ++i) makeRows(i, 0);
        }
    }
    store.trim();
    return ok;
}
