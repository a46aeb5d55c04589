#include "driver/row_stream.h"

#include "signal/thread_pool.h"

RowStream::RowStream(SongPlan& plan, int threads)
    : plan_(plan),
      pool_(threads > 1 ? std::make_unique<ThreadPool>(threads) : nullptr),
      assembler_(plan, pool_.get()) {
    const size_t block = kRowBlockFrames;
    const size_t apLength = static_cast<size_t>(plan.apLength), specLength = static_cast<size_t>(plan.specLength);
    buffer_.resize(block * (apLength + specLength));
    apRows_.resize(block);
    specRows_.resize(block);
    for (size_t i = 0; i < block; ++i) {
        apRows_[i] = buffer_.data() + i * apLength;
        specRows_[i] = buffer_.data() + block * apLength + i * specLength;
    }
    source_.frames = static_cast<int32_t>(plan.frames.size());
    source_.specCols = plan.specLength;
    source_.apCols = plan.apLength;
    source_.spectrumMax = plan.spectrumMax;
    source_.blockFrames = kRowBlockFrames;
    source_.fetch = &RowStream::fetch;
    source_.userData = this;
}

RowStream::~RowStream() = default;

double RowStream::bufferBytes(int32_t apLength, int32_t specLength) {
    return static_cast<double>(kRowBlockFrames) * (static_cast<double>(apLength) + specLength) *
           sizeof(double);
}

int RowStream::fetch(SynthRowBlock* block, void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    if (block == nullptr || self == nullptr || block->count < 1 || block->count > kRowBlockFrames) return 0;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = self->assembler_.fill(block->first, block->count, self->apRows_.data(), self->specRows_.data(),
                                                 block->wanted);
    for (int32_t i = 0; ok && i < block->count; ++i) {
        block->aperiodicity[i] = self->apRows_[static_cast<size_t>(i)];
        block->spectrum[i] = self->specRows_[static_cast<size_t>(i)];
    }
    self->plan_.blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? 1 : 0;
}
