/*
 * Turns a block of planned frames into rows in three stages: begin fetches the block's analysis
 * rows from the store on the calling thread, piece does independent units of work that may run on
 * pool threads, and end restores the printers and trims the store. The pieces mix decodes for the
 * following block with row assembly for this one, so the next begin finds its analyses ready. The
 * rows fetched for the last two blocks are kept in two alternating slots, which lets makeRow serve
 * a frame of either.
 */
#include "driver/block_assembler.h"

#include <algorithm>

#include "signal/printer.h"
#include "signal/thread_pool.h"

BlockAssembler::BlockAssembler(SongPlan& plan, ThreadPool* pool)
    : plan_(plan), pool_(pool), scratch_(static_cast<size_t>(pool != nullptr ? pool->size() : 1)) {}

// Gives one span per handle, widened to cover the frames read from it: reads of frames 10, 14 and
// 12 of one handle become the single span 10 to 14.
void BlockAssembler::spansOf(int32_t first, int32_t count, std::vector<FrameSpan>* spans) const {
    spans->clear();
    auto add = [spans](int32_t handle, int32_t frame) {
        for (FrameSpan& s : *spans) {
            if (s.handle != handle) continue;
            s.first = std::min(s.first, frame);
            s.last = std::max(s.last, frame);
            return;
        }
        spans->push_back({handle, frame, frame});
    };
    for (int32_t i = 0; i < count; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load >= 0) add(p.load, p.frame);
        if (p.nextLoad >= 0) add(p.nextLoad, p.nextFrame);
    }
}

long BlockAssembler::begin(int32_t first, int32_t count, double* const* ap, double* const* spectrum,
                           const uint8_t* wanted) {
    // The sum is taken in size_t, where two large int32_t values cannot overflow.
    if (first < 0 || count < 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > plan_.frames.size()) {
        return -1;
    }
    AnalysisStore& store = *plan_.store;
    store.beginRound();
    // Switching slots overwrites the older block and leaves the previous one readable by makeRow.
    parity_ = 1 - parity_;
    Begun& b = begun_[parity_];
    b.first = first;
    b.count = count;
    b.current.resize(static_cast<size_t>(count));
    b.next.resize(static_cast<size_t>(count));
    // The rows the block reads, read again side by side where they were let go (those the
    // previous block read ahead are there already).
    spansOf(first, count, &spans_);
    store.prepare(spans_, pool_);
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load < 0) continue;
        ok = store.rows(p.load, p.frame, &b.current[static_cast<size_t>(i)]);
        if (ok && p.nextLoad >= 0) ok = store.rows(p.nextLoad, p.nextFrame, &b.next[static_cast<size_t>(i)]);
    }
    if (!ok) {
        // No trim here: the rows of the block before may still be read.
        b.count = 0;
        return -1;
    }
    // Each frame's rows depend on its plan and analysis rows only. The analyses the next
    // block will read are decoded meanwhile, first, so that they overlap the rows.
    const int32_t nextFirst = first + count;
    // The count is cut at the plan's end: with 100 frames, a block of 10 from frame 90 leaves
    // min(10, 0) = 0, so no spans are wanted.
    spansOf(nextFirst, std::min(count, static_cast<int32_t>(plan_.frames.size()) - nextFirst), &spans_);
    const int threads = pool_ != nullptr ? pool_->size() : 1;
    first_ = first;
    ahead_ = threads > 1 ? store.want(spans_, threads) : 0;
    ap_ = ap;
    spectrum_ = spectrum;
    wanted_ = wanted;
    wasMuted_ = spSetPrinterMuted(true);  // the decodes repeat earlier ones
    // Decodes take the first numbers and rows follow: with 3 decodes and 64 rows there are 67
    // pieces, and piece 5 makes row 2.
    return ahead_ + (ap != nullptr ? count : 0);
}

void BlockAssembler::piece(long i, int thread) {
    if (i < ahead_) {
        plan_.store->decodeWanted(static_cast<int32_t>(i), thread);
        return;
    }
    const size_t k = static_cast<size_t>(i - ahead_);
    if (wanted_ != nullptr && wanted_[k] == 0) return;
    const Begun& b = begun_[parity_];
    const FramePlan& p = plan_.frames[static_cast<size_t>(first_) + k];
    assembleFrameRows(p, b.current[k], p.nextLoad >= 0 ? &b.next[k] : nullptr, ap_[k], plan_.apLength, spectrum_[k],
                      plan_.specLength, scratch_[static_cast<size_t>(thread)]);
}

void BlockAssembler::makeRow(int32_t frame, int thread, double* ap, double* spectrum) {
    // A frame outside the latest block is taken to be in the other slot without a check, so the
    // caller must keep to the last two blocks.
    const Begun& b = frame >= begun_[parity_].first && frame < begun_[parity_].first + begun_[parity_].count
                         ? begun_[parity_]
                         : begun_[1 - parity_];
    const size_t k = static_cast<size_t>(frame - b.first);
    const FramePlan& p = plan_.frames[static_cast<size_t>(frame)];
    assembleFrameRows(p, b.current[k], p.nextLoad >= 0 ? &b.next[k] : nullptr, ap, plan_.apLength, spectrum,
                      plan_.specLength, scratch_[static_cast<size_t>(thread)]);
}

void BlockAssembler::end() {
    spSetPrinterMuted(wasMuted_);
    plan_.store->trim();
}

bool BlockAssembler::fill(int32_t first, int32_t count, double* const* ap, double* const* spectrum,
                          const uint8_t* wanted) {
    const long pieces = begin(first, count, ap, spectrum, wanted);
    if (pieces < 0) return false;
    if (pool_ != nullptr) {
        pool_->parallelFor(pieces, [this](long i, int thread) { piece(i, thread); });
    } else {
        for (long i = 0; i < pieces; ++i) piece(i, 0);
    }
    end();
    return true;
}
