#pragma once
// AnalysisCache: the analyses of the lyrics being sung, loaded from
// directory + lyric + ".stf" on first use and freed when released; hands out single
// frames (aperiodicity and spectrum rows) by index, as copies or as row pointers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <iosfwd>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "straight/analysis_file.h"
#include "straight/records.h"

class FrameBuffer;
class ThreadPool;

// One loaded (or unloadable) analysis. Owns its two records.
struct AnalysisEntry {
    AnalysisEntry() = default;
    ~AnalysisEntry();
    AnalysisEntry(const AnalysisEntry&) = delete;
    AnalysisEntry& operator=(const AnalysisEntry&) = delete;

    // Bytes of the two matrices and the F0 contour.
    size_t bytes() const;

    int32_t frameCount = -1;  // spectrogram frames; -1 when unloadable or without a spectrogram chunk
    int32_t load = -1;        // this cache's load number, counted from 0
    StraightConfigParams loadParams{};  // the config's parameters just before the load
    StraightConfig* const* config = nullptr;
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    AnalysisLayout layout;  // where the two matrices lie in the file
};

// Rows of one analysis frame at the analysis's own lengths, pointing into its records
// (valid while the entry is held).
struct FrameRows {
    const double* ap = nullptr;
    int32_t apLength = 0;
    const double* spectrum = nullptr;
    int32_t specLength = 0;
};

class AnalysisCache {
public:
    AnalysisCache();
    ~AnalysisCache();
    AnalysisCache(const AnalysisCache&) = delete;
    AnalysisCache& operator=(const AnalysisCache&) = delete;

    // `directory` prefixes every path as is (no separator is added). `config` points at
    // the job's config pointer, read at every load and fetch; not owned.
    void configure(const std::string& directory, StraightConfig* const* config);

    // Frame count of the lyric's analysis (loading it when not held); -1 when it cannot
    // be loaded or has no spectrogram. An unloadable lyric stays held (and is not tried
    // again) until released.
    int32_t analysisFrameCount(const std::string& lyric);

    // Puts frame `index` of the lyric's analysis into `buffer` at the analysis's own row
    // lengths (loading it when not held). False, with the buffer unchanged, without a
    // config access, for an index outside the spectrogram or the F0 contour, or when the
    // analysis lacks a record or a matrix.
    bool fetchFrame(FrameBuffer& buffer, const std::string& lyric, int32_t index);

    // Frees the lyric's analysis; a later request loads it again. Unknown lyrics are ignored.
    void release(const std::string& lyric);

    // The lyric's entry (loading it when not held, as analysisFrameCount does). The
    // reference stays valid until the lyric is released or the cache is destroyed, so a
    // caller may look a lyric up once and keep the entry for every frame of a note.
    AnalysisEntry& entry(const std::string& lyric);

    // Loads the lyric's analysis into a new entry that the cache does not hold (the caller
    // owns it), exactly as a first request would load it.
    std::unique_ptr<AnalysisEntry> load(const std::string& lyric);

    // Row pointers of frame `index` of an entry. False, with *rows unchanged, exactly
    // when fetchFrame would fail for that entry and index, and also for rows of length 0.
    bool frameRows(const AnalysisEntry& e, int32_t index, FrameRows* rows) const;

    // Where the English warning about an unloadable analysis goes (standard error by
    // default). It is written once per lyric for the cache's lifetime.
    void setWarningStream(std::ostream& err) { warnings_ = &err; }

    // Threads that decode the matrices of later loads beside the calling thread (null: the
    // calling thread only); loads must then not run inside a loop of that pool.
    void setDecodePool(ThreadPool* pool) { decodePool_ = pool; }

private:
    AnalysisEntry& lookUpOrLoad(const std::string& lyric);

    std::ostream* warnings_;
    ThreadPool* decodePool_ = nullptr;
    std::unordered_set<std::string> warnedLyrics_;
    int32_t loads_ = 0;

    std::string directory_;
    StraightConfig* const* config_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<AnalysisEntry>> entries_;
};
