/*
 * Hands a planned song's rows to the synthesis through static callbacks that get the stream back
 * as userData. fetch readies a whole block in one call; with a pool, start, piece and end split
 * the same work so that threads can share it. Once a block is ready, make produces one frame's
 * rows from it.
 */
#include "driver/row_stream.h"

#include <algorithm>

#include "signal/thread_pool.h"

// Members are built in declaration order, so pool_ exists before assembler_ takes its raw pointer,
// and is destroyed after it.
RowStream::RowStream(SongPlan& plan, int threads, const std::atomic<bool>* cancel)
    : plan_(plan),
      cancel_(cancel),
      pool_(threads > 1 ? std::make_unique<ThreadPool>(threads) : nullptr),
      assembler_(plan, pool_.get()) {
    const size_t apLength = static_cast<size_t>(plan.apLength), specLength = static_cast<size_t>(plan.specLength);
    const size_t threadCount = static_cast<size_t>(pool_ != nullptr ? pool_->size() : 1);
    rows_.resize(threadCount * (apLength + specLength));
    // One buffer serves as both rows of a frame without a note, so it needs the longer length.
    zeros_.assign(std::max(apLength, specLength), 0.0);
    source_.frames = static_cast<int32_t>(plan.frames.size());
    source_.specCols = plan.specLength;
    source_.apCols = plan.apLength;
    source_.spectrumMax = plan.spectrumMax;
    source_.blockFrames = kRowBlockFrames;
    source_.fetch = &RowStream::fetch;
    // The callbacks reach the stream through this address, so the object must stay where it is.
    source_.userData = this;
    source_.pool = pool_.get();
    source_.make = &RowStream::make;
    if (pool_ != nullptr) {
        source_.start = &RowStream::start;
        source_.piece = &RowStream::piece;
        source_.end = &RowStream::end;
    }
}

RowStream::~RowStream() = default;

double RowStream::bufferBytes(int32_t apLength, int32_t specLength, int threads) {
    // The added 1 allows for zeros_. With 4 threads and 1025 columns in each row this gives 5 *
    // 2050 * 8 = 82000 bytes.
    return (std::max(1, threads) + 1.0) * (static_cast<double>(apLength) + specLength) * sizeof(double);
}

int RowStream::fetch(SynthRowBlock* block, void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    if (block == nullptr || self == nullptr || block->count < 1 || block->count > kRowBlockFrames) return 0;
    if (self->cancelled()) return 0;
    const auto begun = std::chrono::steady_clock::now();
    const bool ok = self->assembler_.fill(block->first, block->count, nullptr, nullptr);
    self->plan_.blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return ok ? 1 : 0;
}

long RowStream::start(const SynthRowBlock* block, void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    if (block == nullptr || self == nullptr || block->count < 1 || block->count > kRowBlockFrames) return -1;
    if (self->cancelled()) return -1;
    const auto begun = std::chrono::steady_clock::now();
    const long pieces = self->assembler_.begin(block->first, block->count, nullptr, nullptr);
    self->plan_.blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return pieces;
}

// Not timed: pieces can run on several threads at once, and blockSeconds is a plain double that
// they would race on.
void RowStream::piece(long i, int thread, void* userData) { static_cast<RowStream*>(userData)->assembler_.piece(i, thread); }

int RowStream::end(SynthRowBlock*, void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    const auto begun = std::chrono::steady_clock::now();
    self->assembler_.end();
    self->plan_.blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return 1;
}

void RowStream::make(const SynthRowBlock* block, int32_t i, int thread, const double** ap, const double** spectrum,
                     void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    // i counts from the block's first frame: with first 512, i = 3 is frame 515 of the plan.
    const int32_t frame = block->first + i;
    if (self->plan_.frames[static_cast<size_t>(frame)].load < 0) {
        *ap = *spectrum = self->zeros_.data();
        return;
    }
    const size_t apLength = static_cast<size_t>(self->plan_.apLength);
    // Thread 2 with 1025 columns per row starts at 2 * 2050 = 4100. The next make on the same
    // thread overwrites these rows.
    double* own = self->rows_.data() + static_cast<size_t>(thread) * (apLength + static_cast<size_t>(self->plan_.specLength));
    self->assembler_.makeRow(frame, thread, own, own + apLength);
    *ap = own;
    *spectrum = own + apLength;
}
