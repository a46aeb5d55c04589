#pragma once
// AnalysisStore: the analyses a render reads, each decoded once per lyric and config state.
// A load as the render makes it prints the analysis reader's diagnostics and leaves the
// config as reading the file leaves it; the store does that by decoding the file the first
// time and replaying the recorded diagnostics and config change on later loads of the same
// lyric from the same config state. The decoded rows are kept while they take no more than
// a budget and decoded again, silently, when asked for after they were let go.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "straight/records.h"
#include "voicebank/analysis_cache.h"

// The sizes of an analysis's records, which decide which frames can be read.
struct AnalysisShape {
    int32_t frameCount = -1;  // spectrogram frames; -1 when unloadable or without one
    long f0Length = 0;
    long apRows = 0, apCols = 0;
    long specRows = 0, specCols = 0;

    // True exactly when AnalysisCache::frameRows gives frame k of such an analysis.
    bool readable(int32_t k) const {
        return k >= 0 && k < frameCount && k < f0Length && k < apRows && k < specRows && apCols >= 1 &&
               specCols >= 1;
    }
    // Bytes of such an analysis's decoded records (as AnalysisEntry::bytes counts them).
    double bytes() const {
        return (static_cast<double>(apRows) * static_cast<double>(apCols) + static_cast<double>(f0Length) +
                static_cast<double>(specRows) * static_cast<double>(specCols)) *
               sizeof(double);
    }
};

class ThreadPool;

// Frames first .. last of one analysis (by its handle) that a block of rows reads.
struct FrameSpan {
    int32_t handle = -1;
    int32_t first = 0;
    int32_t last = 0;
};

class AnalysisStore {
public:
    // `directory` prefixes every path as is. Frame maxima are taken over the values a
    // spectrum row of songSpecLength columns picks (see frameSpectrumMax).
    AnalysisStore(const std::string& directory, int32_t songSpecLength, size_t keepBytes);
    ~AnalysisStore();
    AnalysisStore(const AnalysisStore&) = delete;
    AnalysisStore& operator=(const AnalysisStore&) = delete;

    // One load of the lyric's analysis with config's parameters: prints what reading the
    // file prints, sets config's parameters as reading it sets them, and returns the
    // analysis's handle (the same handle for the same lyric and parameters).
    int32_t load(const std::string& lyric, StraightConfig* config);
    // Threads that later first loads may use to decode their matrices and take their frame
    // maxima (null: the calling thread only); the pool must outlive its use here.
    void setLoadPool(ThreadPool* pool) {
        loadPool_ = pool;
        reader_.setDecodePool(pool);
    }

    const AnalysisShape& shape(int32_t handle) const;

    // The largest of 0 and the values a song row picks from frame k's spectrum row (NaN
    // ignored); 0 for a frame that cannot be read.
    double spectrumMax(int32_t handle, int32_t k) const;

    // Row pointers of frame k, reading them again when they were let go. Valid until the
    // next trim (until then no row handed out is freed, whatever is read meanwhile). False for a frame that cannot be read (or a file that no longer holds
    // what it held).
    bool rows(int32_t handle, int32_t k, FrameRows* out);

    // Reads again, side by side on the pool's threads and silently, the rows of the given
    // spans that were let go, and marks them used this round. A null pool reads on the
    // calling thread.
    void prepare(const std::vector<FrameSpan>& spans, ThreadPool* pool);

    // prepare in two steps, for a caller that runs the reads beside other work: want
    // marks the spans used this round and returns in how many pieces those let go must be
    // read again (and readies `threads` threads' configs); decodeWanted(i, thread) reads
    // the i-th piece on pool thread `thread` (each i once, concurrently only with other i,
    // with the printers muted by the caller). An analysis whose matrices the file holds as
    // read is read again by pieces of rows, only those the spans touch; any other is
    // decoded whole.
    int32_t want(const std::vector<FrameSpan>& spans, int threads);
    void decodeWanted(int32_t i, int thread);

    // Starts a new round of use: trim keeps every analysis used since.
    void beginRound() { ++round_; }
    // Lets go of decoded analyses and rows read again that were not used this round,
    // least recently used first, while they take more than the budget.
    void trim();

    // True when the lyric was loaded and none of its loads could be read (its notes are
    // silent); false for a lyric never loaded.
    bool unreadable(const std::string& lyric) const;

    // Bytes of the largest analysis loaded so far, decoded.
    double largestBytes() const;
    // Bytes of the decoded analyses and rows held now; analyses decoded or read again so far.
    size_t heldBytes() const;
    int32_t decodes() const { return decodes_; }

private:
    struct Analysis;
    // Decodes a's file from a's parameters; the reader's warning (written once per lyric)
    // goes to *warning, or nowhere when null.
    std::unique_ptr<AnalysisEntry> decode(Analysis& a, bool quiet, std::string* warning);
    // A silent decode on thread `thread` of a pool, with that thread's own config.
    std::unique_ptr<AnalysisEntry> decodeOn(const Analysis& a, int thread);

    std::string directory_;
    int32_t songSpecLength_;
    size_t keepBytes_;
    StraightConfig* config_ = nullptr;  // the decodes' config, set to each analysis's parameters
    AnalysisCache reader_;
    std::vector<StraightConfig*> threadConfigs_;  // the silent decodes' configs, one per thread
    // A piece of the reads want() asked for: a whole analysis (whole), or one matrix's
    // rows of the analysis's piece `index` read again into that piece's buffer.
    struct Piece {
        Analysis* analysis;
        bool whole;
        bool spectrum;
        int32_t index;
    };
    // Whether a's file is, by size and time, the one its first load read.
    bool unchanged(const Analysis& a) const;
    // Reads one matrix's rows of a's piece `index` into the piece's buffer (from `file`;
    // when null, from a's held descriptor, or a file opened here); a failure is recorded in a.
    void readPiece(Analysis& a, bool spectrum, int32_t index, FILE* file) const;
    // Opens a's file for its reads again, once, and keeps it open while the store lives,
    // so that a render opens each analysis file about once however often its rows are
    // read again (every read then reads at its own offset, pread, from any thread). Past
    // kHeldDescriptors files the others are opened for each read, as before. Runs on the
    // store's calling thread only.
    void holdDescriptor(Analysis& a);
    // Descriptors held at most: well under the usual limit of 1024 open files.
    static constexpr int32_t kHeldDescriptors = 256;
    int32_t descriptors_ = 0;
    std::vector<Piece> pieces_;
    std::vector<std::unique_ptr<Analysis>> analyses_;
    std::unordered_map<std::string, std::vector<int32_t>> byLyric_;  // handles by lyric
    ThreadPool* loadPool_ = nullptr;
    int64_t round_ = 0;
    int32_t decodes_ = 0;
};
