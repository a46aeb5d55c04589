#include "driver/block_assembler.h"

#include <cstring>

#include "signal/printer.h"

namespace {

bool sameParams(const StraightConfigParams& a, const StraightConfigParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

BlockAssembler::BlockAssembler(const SongPlan& plan, size_t keepBytes)
    : plan_(plan), keepBytes_(keepBytes), heldOfLoad_(plan.loads.size(), -1) {
    StraightConfigParams params{};
    straightInitConfigParams(&params, kParamsVersion, kEngine3000);
    config_ = straightConfigInitialize(&params);
    cache_.configure(plan.analysisDir, &config_);
}

BlockAssembler::~BlockAssembler() {
    held_.clear();  // the entries' records refer to config_
    straightConfigFree(config_);
}

size_t BlockAssembler::keptBytes() const {
    size_t n = 0;
    for (const Held& h : held_) {
        if (h.entry != nullptr) n += h.entry->bytes();
    }
    return n;
}

BlockAssembler::Held* BlockAssembler::heldFor(int32_t load) {
    if (load < 0 || static_cast<size_t>(load) >= heldOfLoad_.size() || config_ == nullptr) return nullptr;
    int32_t& index = heldOfLoad_[static_cast<size_t>(load)];
    if (index < 0) {
        const PlannedLoad& want = plan_.loads[static_cast<size_t>(load)];
        // Another load of the same lyric from the same state gives the same analysis.
        for (size_t h = 0; h < held_.size() && index < 0; ++h) {
            const Held& c = held_[h];
            if (c.entry != nullptr && sameParams(c.params, want.params) &&
                (c.lyric == want.lyric || *c.lyric == *want.lyric)) {
                index = static_cast<int32_t>(h);
            }
        }
        if (index < 0) {
            config_->params = want.params;
            const bool wasMuted = spSetPrinterMuted(true);
            std::unique_ptr<AnalysisEntry> e = cache_.load(*want.lyric);
            spSetPrinterMuted(wasMuted);
            size_t slot = 0;
            while (slot < held_.size() && held_[slot].entry != nullptr) ++slot;
            if (slot == held_.size()) held_.emplace_back();
            held_[slot] = Held{want.lyric, want.params, std::move(e), block_};
            index = static_cast<int32_t>(slot);
        }
    }
    Held* h = &held_[static_cast<size_t>(index)];
    h->lastBlock = block_;
    return h;
}

void BlockAssembler::evict() {
    size_t kept = keptBytes();
    while (kept > keepBytes_) {
        Held* oldest = nullptr;
        for (Held& h : held_) {
            if (h.entry != nullptr && h.lastBlock < block_ &&
                (oldest == nullptr || h.lastBlock < oldest->lastBlock)) {
                oldest = &h;
            }
        }
        if (oldest == nullptr) return;
        kept -= oldest->entry->bytes();
        *oldest = Held{};
        for (int32_t& h : heldOfLoad_) {
            if (h >= 0 && held_[static_cast<size_t>(h)].entry == nullptr) h = -1;
        }
    }
}

bool BlockAssembler::fill(int32_t first, int32_t count, double* const* ap, double* const* spectrum) {
    if (first < 0 || count < 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > plan_.frames.size()) {
        return false;
    }
    ++block_;
    // Loads first, in frame order, on this thread; then the rows of every frame.
    current_.resize(static_cast<size_t>(count));
    next_.resize(static_cast<size_t>(count));
    nextOf_.assign(static_cast<size_t>(count), nullptr);
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        const FramePlan& p = plan_.frames[static_cast<size_t>(first + i)];
        if (p.load < 0) continue;
        Held* h = heldFor(p.load);
        ok = h != nullptr && cache_.frameRows(*h->entry, p.frame, &current_[static_cast<size_t>(i)]) && ok;
        if (p.nextLoad >= 0) {
            Held* hn = heldFor(p.nextLoad);
            ok = hn != nullptr && cache_.frameRows(*hn->entry, p.nextFrame, &next_[static_cast<size_t>(i)]) && ok;
            nextOf_[static_cast<size_t>(i)] = &next_[static_cast<size_t>(i)];
        }
    }
    if (ok) {
        for (int32_t i = 0; i < count; ++i) {
            const size_t k = static_cast<size_t>(i);
            assembleFrameRows(plan_.frames[static_cast<size_t>(first + i)], current_[k], nextOf_[k], ap[i],
                              plan_.apLength, spectrum[i], plan_.specLength, scratch_);
        }
    }
    evict();
    return ok;
}
