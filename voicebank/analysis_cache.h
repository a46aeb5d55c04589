#pragma once
// AnalysisCache: the analyses of the lyrics being sung, loaded from
// directory + lyric + ".stf" on first use and freed when released; hands out single
// frames (aperiodicity and spectrum rows) by index.

#include <cstdint>
#include <memory>
#include <string>
#include <iosfwd>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "straight/records.h"

class FrameBuffer;

// One loaded (or unloadable) analysis. Owns its two records.
struct AnalysisEntry {
    AnalysisEntry() = default;
    ~AnalysisEntry();
    AnalysisEntry(const AnalysisEntry&) = delete;
    AnalysisEntry& operator=(const AnalysisEntry&) = delete;

    int32_t frameCount = -1;  // spectrogram frames; -1 when unloadable or without a spectrogram chunk
    StraightConfig* const* config = nullptr;
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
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

    // Where the English warning about an unloadable analysis goes (standard error by
    // default). It is written once per lyric for the cache's lifetime.
    void setWarningStream(std::ostream& err) { warnings_ = &err; }

private:
    AnalysisEntry& lookUpOrLoad(const std::string& lyric);

    std::ostream* warnings_;
    std::unordered_set<std::string> warnedLyrics_;
    std::string directory_;
    StraightConfig* const* config_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<AnalysisEntry>> entries_;
    std::vector<double> apRow_;  // rows copied out of the records, reused between fetches
    std::vector<double> specRow_;
};
