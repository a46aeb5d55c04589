#pragma once
// AnalysisStore: the analyses a render reads, each decoded once per lyric and config state.
// A load as the render makes it prints the analysis reader's diagnostics and leaves the
// config as reading the file leaves it; the store does that by decoding the file the first
// time and replaying the recorded diagnostics and config change on later loads of the same
// lyric from the same config state. The decoded rows are kept while they take no more than
// a budget and decoded again, silently, when asked for after they were let go.

#include <cstddef>
#include <cstdint>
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

    const AnalysisShape& shape(int32_t handle) const;

    // The largest of 0 and the values a song row picks from frame k's spectrum row (NaN
    // ignored); 0 for a frame that cannot be read.
    double spectrumMax(int32_t handle, int32_t k) const;

    // Row pointers of frame k, decoding the analysis again when it was let go. Valid until
    // the next trim. False for a frame that cannot be read (or a file that no longer holds
    // what it held).
    bool rows(int32_t handle, int32_t k, FrameRows* out);

    // Decodes again, side by side on the pool's threads and silently, those of the given
    // analyses that were let go, and marks them used this round. A null pool decodes on
    // the calling thread.
    void prepare(const std::vector<int32_t>& handles, ThreadPool* pool);

    // prepare in two steps, for a caller that runs the decodes beside other work: want
    // marks the analyses used this round and returns in how many pieces those let go must
    // be decoded again (and readies `threads` threads' configs); decodeWanted(i, thread)
    // decodes the i-th piece on pool thread `thread` (each i once, concurrently only with
    // other i, with the printers muted by the caller). An analysis whose matrices the file
    // holds as read is read again in pieces of rows, so that one analysis spreads over
    // the threads.
    int32_t want(const std::vector<int32_t>& handles, int threads);
    void decodeWanted(int32_t i, int thread);

    // Starts a new round of use: trim keeps every analysis used since.
    void beginRound() { ++round_; }
    // Lets go of decoded analyses not used this round, least recently used first, while
    // the decoded ones take more than the budget.
    void trim();

    // Bytes of the largest analysis loaded so far, decoded.
    double largestBytes() const;
    // Bytes of the decoded analyses held now; decodes made so far.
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
    // A piece of the decodes want() asked for: a whole analysis (count 0), or rows
    // first .. first + count - 1 of one of its matrices read again into its rows buffer.
    struct Piece {
        Analysis* analysis;
        bool spectrum;
        int32_t first, count;
    };
    std::vector<Piece> pieces_;
    std::vector<std::unique_ptr<Analysis>> analyses_;
    std::unordered_map<std::string, std::vector<int32_t>> byLyric_;  // handles by lyric
    int64_t round_ = 0;
    int32_t decodes_ = 0;
};
