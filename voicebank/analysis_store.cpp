#include "voicebank/analysis_store.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

#include "signal/matrix.h"
#include "signal/printer.h"
#include "signal/thread_pool.h"
#include "straight/analysis_file.h"
#include "straight/custom_data.h"
#include "signal/vector.h"
#include "voicebank/frame_buffer.h"

struct AnalysisStore::Analysis {
    std::string lyric;
    StraightConfigParams before{};  // parameters the load starts from
    StraightConfigParams after{};   // and leaves
    std::string diagnostics;        // what the load printed
    AnalysisShape shape;
    std::vector<double> frameMax;   // per spectrogram frame
    std::unique_ptr<AnalysisEntry> entry;  // the decoded records, or null when let go
    int64_t lastRound = -1;
    // Read again by rows, when entry was let go: the aperiodicity and the spectrum rows
    // at the analysis's shape (two blocks, as the decoded records, so that the heap
    // reuses the room of either). Only for a file whose matrices lie in it as read
    // (rereadable), unchanged in size and time since the first load.
    AnalysisLayout layout;
    bool rereadable = false;
    off_t fileSize = -1;
    struct timespec fileTime {};
    std::unique_ptr<double[]> apData, specData;
    std::atomic<bool> rowReadFailed{false};

    size_t rowBytes() const {
        return static_cast<size_t>(shape.apRows * shape.apCols + shape.specRows * shape.specCols) * sizeof(double);
    }
    size_t heldBytes() const { return entry != nullptr ? entry->bytes() : apData != nullptr ? rowBytes() : 0; }
    bool held() const { return entry != nullptr || apData != nullptr; }
    void letGo() {
        entry.reset();
        apData.reset();
        specData.reset();
    }
};

namespace {

bool sameParams(const StraightConfigParams& a, const StraightConfigParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Rows read again per piece: enough pieces to spread one analysis over a pool, each
// large enough that opening the file is a small part of it.
constexpr int32_t kPieceRows = 128;

bool fileStamp(const std::string& path, off_t* size, struct timespec* time) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = st.st_size;
    *time = st.st_mtim;
    return true;
}

bool matches(const StraightMatrixLayout& m, long rows, long cols) {
    return m.whole && m.rows == rows && m.cols == cols;
}

bool sameShape(const AnalysisShape& a, const AnalysisShape& b) {
    return a.frameCount == b.frameCount && a.f0Length == b.f0Length && a.apRows == b.apRows &&
           a.apCols == b.apCols && a.specRows == b.specRows && a.specCols == b.specCols;
}

AnalysisShape shapeOf(const AnalysisEntry& e) {
    AnalysisShape s;
    s.frameCount = e.frameCount;
    if (e.source != nullptr) {
        const DoubleVector* f0 = e.source->f0Slots != nullptr ? e.source->f0Slots[0] : nullptr;
        if (f0 != nullptr) s.f0Length = f0->length;
        if (e.source->ap != nullptr) {
            s.apRows = e.source->ap->rows;
            s.apCols = e.source->ap->cols;
        }
    }
    if (e.specgram != nullptr && e.specgram->specgram != nullptr) {
        s.specRows = e.specgram->specgram->rows;
        s.specCols = e.specgram->specgram->cols;
    }
    return s;
}

}  // namespace

AnalysisStore::AnalysisStore(const std::string& directory, int32_t songSpecLength, size_t keepBytes)
    : directory_(directory), songSpecLength_(songSpecLength), keepBytes_(keepBytes) {
    StraightConfigParams params{};
    straightInitConfigParams(&params, kParamsVersion, kEngine3000);
    config_ = straightConfigInitialize(&params);
    reader_.configure(directory_, &config_);
}

AnalysisStore::~AnalysisStore() {
    analyses_.clear();  // the records refer to the configs
    straightConfigFree(config_);
    for (StraightConfig* c : threadConfigs_) straightConfigFree(c);
}

std::unique_ptr<AnalysisEntry> AnalysisStore::decodeOn(const Analysis& a, int thread) {
    StraightConfig* config = threadConfigs_[static_cast<size_t>(thread)];
    config->params = a.before;
    auto e = std::make_unique<AnalysisEntry>();
    e->config = &threadConfigs_[static_cast<size_t>(thread)];
    e->loadParams = a.before;
    const std::string path = directory_ + a.lyric + ".stf";
    e->frameCount = loadAnalysisFile(path.c_str(), config, &e->source, &e->specgram);
    return e;
}

int32_t AnalysisStore::want(const std::vector<int32_t>& handles, int threads) {
    pieces_.clear();
    for (int32_t h : handles) {
        if (h < 0 || static_cast<size_t>(h) >= analyses_.size()) continue;
        Analysis* a = analyses_[static_cast<size_t>(h)].get();
        a->lastRound = round_;
        if (a->held() || a->shape.frameCount <= 0) continue;
        if (std::find_if(pieces_.begin(), pieces_.end(), [a](const Piece& p) { return p.analysis == a; }) !=
            pieces_.end()) {
            continue;
        }
        off_t size = -1;
        struct timespec time {};
        const bool unchanged = a->rereadable && fileStamp(directory_ + a->lyric + ".stf", &size, &time) &&
                               size == a->fileSize && time.tv_sec == a->fileTime.tv_sec &&
                               time.tv_nsec == a->fileTime.tv_nsec;
        if (!unchanged) {
            pieces_.push_back({a, false, 0, 0});
            continue;
        }
        a->apData.reset(new double[static_cast<size_t>(a->shape.apRows * a->shape.apCols)]);
        a->specData.reset(new double[static_cast<size_t>(a->shape.specRows * a->shape.specCols)]);
        a->rowReadFailed.store(false, std::memory_order_relaxed);
        for (int kind = 0; kind < 2; ++kind) {
            const int32_t rows = static_cast<int32_t>(kind == 0 ? a->shape.apRows : a->shape.specRows);
            for (int32_t first = 0; first < rows; first += kPieceRows) {
                pieces_.push_back({a, kind == 1, first, std::min(kPieceRows, rows - first)});
            }
        }
    }
    StraightConfigParams params{};
    straightInitConfigParams(&params, kParamsVersion, kEngine3000);
    while (static_cast<int>(threadConfigs_.size()) < threads) {
        threadConfigs_.push_back(straightConfigInitialize(&params));
    }
    int32_t analyses = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        if (i == 0 || pieces_[i].analysis != pieces_[i - 1].analysis) ++analyses;
    }
    decodes_ += analyses;
    return static_cast<int32_t>(pieces_.size());
}

void AnalysisStore::decodeWanted(int32_t i, int thread) {
    const Piece& p = pieces_[static_cast<size_t>(i)];
    Analysis& a = *p.analysis;
    if (p.count == 0) {
        std::unique_ptr<AnalysisEntry> e = decodeOn(a, thread);
        if (sameShape(shapeOf(*e), a.shape)) a.entry = std::move(e);
        return;
    }
    const std::string path = directory_ + a.lyric + ".stf";
    FILE* file = std::fopen(path.c_str(), "rb");
    const StraightMatrixLayout& m = p.spectrum ? a.layout.spectrum : a.layout.ap;
    double* dst = (p.spectrum ? a.specData : a.apData).get() + static_cast<long>(p.first) * m.cols;
    if (file == nullptr || !readMatrixRows(file, m, p.first, p.count, dst)) {
        a.rowReadFailed.store(true, std::memory_order_relaxed);
    }
    if (file != nullptr) std::fclose(file);
}

void AnalysisStore::prepare(const std::vector<int32_t>& handles, ThreadPool* pool) {
    const int32_t missing = want(handles, pool != nullptr ? pool->size() : 1);
    if (missing == 0) return;
    // Every analysis here was decoded before, and its diagnostics printed then.
    const bool wasMuted = spSetPrinterMuted(true);
    if (pool != nullptr && missing > 1) {
        pool->parallelFor(missing, [this](long i, int thread) { decodeWanted(static_cast<int32_t>(i), thread); });
    } else {
        for (int32_t i = 0; i < missing; ++i) decodeWanted(i, 0);
    }
    spSetPrinterMuted(wasMuted);
}

std::unique_ptr<AnalysisEntry> AnalysisStore::decode(Analysis& a, bool quiet, std::string* warning) {
    if (config_ == nullptr) return nullptr;
    config_->params = a.before;
    std::ostringstream warnings;
    reader_.setWarningStream(warnings);
    const bool wasMuted = spSetPrinterMuted(quiet);
    std::unique_ptr<AnalysisEntry> e = reader_.load(a.lyric);
    spSetPrinterMuted(wasMuted);
    reader_.setWarningStream(std::cerr);
    if (warning != nullptr) *warning = warnings.str();
    ++decodes_;
    return e;
}

int32_t AnalysisStore::load(const std::string& lyric, StraightConfig* config) {
    std::vector<int32_t>& sameLyric = byLyric_[lyric];
    for (int32_t h : sameLyric) {
        Analysis& a = *analyses_[static_cast<size_t>(h)];
        if (sameParams(a.before, config->params)) {
            // Replay: the same file read from the same state prints and sets the same.
            if (!a.diagnostics.empty()) spPrintRaw(a.diagnostics.data(), a.diagnostics.size());
            config->params = a.after;
            return h;
        }
    }
    auto a = std::make_unique<Analysis>();
    a->lyric = lyric;
    a->before = config->params;
    char* text = nullptr;
    size_t length = 0;
    FILE* capture = open_memstream(&text, &length);
    FILE* previous = capture != nullptr ? spSetPrinterStream(capture) : nullptr;
    std::string warning;  // the reader's warning comes after the load's diagnostics
    a->entry = decode(*a, false, &warning);
    if (capture != nullptr) {
        spSetPrinterStream(previous == stderr ? nullptr : previous);
        std::fclose(capture);
        a->diagnostics.assign(text != nullptr ? text : "", length);
        std::free(text);
        if (!a->diagnostics.empty()) spPrintRaw(a->diagnostics.data(), a->diagnostics.size());
    }
    std::cerr << warning;
    a->after = config_->params;
    config->params = a->after;
    if (a->entry != nullptr) {
        a->shape = shapeOf(*a->entry);
        const AnalysisShape& s = a->shape;
        a->layout = a->entry->layout;
        a->rereadable = s.frameCount > 0 && matches(a->layout.ap, s.apRows, s.apCols) &&
                        matches(a->layout.spectrum, s.specRows, s.specCols) &&
                        fileStamp(directory_ + lyric + ".stf", &a->fileSize, &a->fileTime);
        a->frameMax.assign(static_cast<size_t>(s.frameCount > 0 ? s.frameCount : 0), 0.0);
        for (int32_t k = 0; k < s.frameCount; ++k) {
            if (!s.readable(k)) continue;
            a->frameMax[static_cast<size_t>(k)] = spectrumRowMax(
                a->entry->specgram->specgram->data[k], static_cast<int32_t>(s.specCols), songSpecLength_);
        }
    }
    a->lastRound = round_;
    analyses_.push_back(std::move(a));
    sameLyric.push_back(static_cast<int32_t>(analyses_.size() - 1));
    return sameLyric.back();
}

const AnalysisShape& AnalysisStore::shape(int32_t handle) const { return analyses_[static_cast<size_t>(handle)]->shape; }

double AnalysisStore::spectrumMax(int32_t handle, int32_t k) const {
    const Analysis& a = *analyses_[static_cast<size_t>(handle)];
    if (!a.shape.readable(k)) return 0.0;
    return a.frameMax[static_cast<size_t>(k)];
}

bool AnalysisStore::rows(int32_t handle, int32_t k, FrameRows* out) {
    if (handle < 0 || static_cast<size_t>(handle) >= analyses_.size()) return false;
    Analysis& a = *analyses_[static_cast<size_t>(handle)];
    if (!a.shape.readable(k)) return false;
    a.lastRound = round_;
    if (a.apData != nullptr && !a.rowReadFailed.load(std::memory_order_relaxed)) {
        out->ap = a.apData.get() + static_cast<long>(k) * a.shape.apCols;
        out->apLength = static_cast<int32_t>(a.shape.apCols);
        out->spectrum = a.specData.get() + static_cast<long>(k) * a.shape.specCols;
        out->specLength = static_cast<int32_t>(a.shape.specCols);
        return true;
    }
    a.apData.reset();  // a piece could not be read: the file is decoded whole below
    a.specData.reset();
    if (a.entry == nullptr) {
        a.entry = decode(a, true, nullptr);
        if (a.entry == nullptr) return false;
        if (!sameShape(shapeOf(*a.entry), a.shape)) {
            a.entry.reset();
            return false;
        }
    }
    return reader_.frameRows(*a.entry, k, out);
}

size_t AnalysisStore::heldBytes() const {
    size_t n = 0;
    for (const auto& a : analyses_) n += a->heldBytes();
    return n;
}

double AnalysisStore::largestBytes() const {
    double largest = 0;
    for (const auto& a : analyses_) largest = std::max(largest, a->shape.bytes());
    return largest;
}

void AnalysisStore::trim() {
    size_t held = heldBytes();
    while (held > keepBytes_) {
        Analysis* oldest = nullptr;
        for (const auto& a : analyses_) {
            if (a->held() && a->lastRound < round_ &&
                (oldest == nullptr || a->lastRound < oldest->lastRound)) {
                oldest = a.get();
            }
        }
        if (oldest == nullptr) return;
        held -= oldest->heldBytes();
        oldest->letGo();
    }
}
