#include "driver/row_stream.h"

#include <algorithm>

#include "signal/thread_pool.h"

RowStream::RowStream(SongPlan& plan, int threads)
    : plan_(plan),
      pool_(threads > 1 ? std::make_unique<ThreadPool>(threads) : nullptr),
      assembler_(plan, pool_.get()) {
    const size_t block = kRowBlockFrames;
    const size_t apLength = static_cast<size_t>(plan.apLength), specLength = static_cast<size_t>(plan.specLength);
    const size_t rowPair = apLength + specLength;
    buffer_.resize(2 * block * rowPair);
    zeros_.assign(std::max(apLength, specLength), 0.0);
    make_.resize(block);
    for (size_t b = 0; b < 2; ++b) {
        double* base = buffer_.data() + b * block * rowPair;
        apRows_[b].resize(block);
        specRows_[b].resize(block);
        for (size_t i = 0; i < block; ++i) {
            apRows_[b][i] = base + i * apLength;
            specRows_[b][i] = base + block * apLength + i * specLength;
        }
    }
    source_.frames = static_cast<int32_t>(plan.frames.size());
    source_.specCols = plan.specLength;
    source_.apCols = plan.apLength;
    source_.spectrumMax = plan.spectrumMax;
    source_.blockFrames = kRowBlockFrames;
    source_.fetch = &RowStream::fetch;
    source_.userData = this;
    source_.pool = pool_.get();
    if (pool_ != nullptr) {
        source_.start = &RowStream::start;
        source_.piece = &RowStream::piece;
        source_.end = &RowStream::end;
    }
}

RowStream::~RowStream() = default;

double RowStream::bufferBytes(int32_t apLength, int32_t specLength) {
    return 2.0 * kRowBlockFrames * (static_cast<double>(apLength) + specLength) * sizeof(double);
}

void RowStream::handOut(SynthRowBlock* block, int buffer) const {
    for (int32_t i = 0; i < block->count; ++i) {
        const bool silent = plan_.frames[static_cast<size_t>(block->first + i)].load < 0;
        block->aperiodicity[i] = silent ? zeros_.data() : apRows_[buffer][static_cast<size_t>(i)];
        block->spectrum[i] = silent ? zeros_.data() : specRows_[buffer][static_cast<size_t>(i)];
    }
}

const uint8_t* RowStream::toMake(const SynthRowBlock* block) {
    for (int32_t i = 0; i < block->count; ++i) {
        const bool silent = plan_.frames[static_cast<size_t>(block->first + i)].load < 0;
        make_[static_cast<size_t>(i)] = !silent && (block->wanted == nullptr || block->wanted[i] != 0) ? 1 : 0;
    }
    return make_.data();
}

int RowStream::fetch(SynthRowBlock* block, void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    if (block == nullptr || self == nullptr || block->count < 1 || block->count > kRowBlockFrames) return 0;
    const auto begun = std::chrono::steady_clock::now();
    const int buffer = self->next_;
    const bool ok = self->assembler_.fill(block->first, block->count, self->apRows_[buffer].data(),
                                          self->specRows_[buffer].data(), self->toMake(block));
    if (ok) {
        self->handOut(block, buffer);
        self->next_ = 1 - buffer;
    }
    self->plan_.blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return ok ? 1 : 0;
}

long RowStream::start(const SynthRowBlock* block, void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    if (block == nullptr || self == nullptr || block->count < 1 || block->count > kRowBlockFrames) return -1;
    const auto begun = std::chrono::steady_clock::now();
    const int buffer = self->next_;
    const long pieces = self->assembler_.begin(block->first, block->count, self->apRows_[buffer].data(),
                                               self->specRows_[buffer].data(), self->toMake(block));
    self->plan_.blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return pieces;
}

void RowStream::piece(long i, int thread, void* userData) { static_cast<RowStream*>(userData)->assembler_.piece(i, thread); }

int RowStream::end(SynthRowBlock* block, void* userData) {
    auto* self = static_cast<RowStream*>(userData);
    const auto begun = std::chrono::steady_clock::now();
    self->assembler_.end();
    self->handOut(block, self->next_);
    self->next_ = 1 - self->next_;
    self->plan_.blockSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return 1;
}
