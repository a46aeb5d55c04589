#include "driver/block_assembler.h"

#include <algorithm>

#include "signal/printer.h"
#include "signal/thread_pool.h"

BlockAssembler::BlockAssembler(SongPlan& plan, ThreadPool* pool)
    : plan_(plan), pool_(pool), scratch_(static_cast<size_t>(pool != nullptr ? pool->size() : 1)) {}

void BlockAssembler::handlesOf(int32_t first, int32_t count, std::vector<int32_t>* handles) const {
    handles->clear();
    int32_t lastLoad = -1, lastNext = -1;
    for (int32_t i = 0; i < count; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load >= 0 && p.load != lastLoad) handles->push_back(lastLoad = p.load);
        if (p.nextLoad >= 0 && p.nextLoad != lastNext) handles->push_back(lastNext = p.nextLoad);
    }
}

bool BlockAssembler::fill(int32_t first, int32_t count, double* const* ap, double* const* spectrum) {
    if (first < 0 || count < 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > plan_.frames.size()) {
        return false;
    }
    AnalysisStore& store = *plan_.store;
    store.beginRound();
    current_.resize(static_cast<size_t>(count));
    next_.resize(static_cast<size_t>(count));
    // The analyses the block reads, decoded side by side where they were let go (those
    // the previous block decoded ahead are there already).
    handlesOf(first, count, &handles_);
    store.prepare(handles_, pool_);
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load < 0) continue;
        ok = store.rows(p.load, p.frame, &current_[static_cast<size_t>(i)]);
        if (ok && p.nextLoad >= 0) ok = store.rows(p.nextLoad, p.nextFrame, &next_[static_cast<size_t>(i)]);
    }
    if (ok) {
        // Each frame's rows depend on its plan and analysis rows only. The analyses the next
        // block will read are decoded meanwhile, first, so that they overlap the rows.
        const int32_t nextFirst = first + count;
        handlesOf(nextFirst, std::min(count, static_cast<int32_t>(plan_.frames.size()) - nextFirst), &handles_);
        const int threads = pool_ != nullptr ? pool_->size() : 1;
        const int32_t ahead = threads > 1 ? store.want(handles_, threads) : 0;
        auto task = [&](long i, int thread) {
            if (i < ahead) {
                store.decodeWanted(static_cast<int32_t>(i), thread);
                return;
            }
            const size_t k = static_cast<size_t>(i - ahead);
            const FramePlan& p = plan_.frames[static_cast<size_t>(first) + k];
            assembleFrameRows(p, current_[k], p.nextLoad >= 0 ? &next_[k] : nullptr, ap[k], plan_.apLength,
                              spectrum[k], plan_.specLength, scratch_[static_cast<size_t>(thread)]);
        };
        const bool wasMuted = spSetPrinterMuted(true);  // the decodes repeat earlier ones
        if (threads > 1) {
            pool_->parallelFor(ahead + count, task);
        } else {
            for (int32_t i = 0; i < count; ++i) task(i, 0);
        }
        spSetPrinterMuted(wasMuted);
    }
    store.trim();
    return ok;
}
