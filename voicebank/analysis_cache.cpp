#include "voicebank/analysis_cache.h"

#include <iostream>

#include "driver/frame_buffer.h"
#include "signal/file_problem.h"
#include "straight/analysis_file.h"

AnalysisEntry::~AnalysisEntry() {
    straightSourceFree(source);
    straightSpecgramFree(specgram);
}

AnalysisCache::AnalysisCache() : warnings_(&std::cerr) {}
AnalysisCache::~AnalysisCache() = default;

void AnalysisCache::configure(const std::string& directory, StraightConfig* const* config) {
    directory_ = directory;
    config_ = config;
}

AnalysisEntry& AnalysisCache::lookUpOrLoad(const std::string& lyric) {
    auto it = entries_.find(lyric);
    if (it != entries_.end()) return *it->second;
    auto entry = std::make_unique<AnalysisEntry>();
    entry->config = config_;
    if (config_ != nullptr) {
        const std::string path = directory_ + lyric + ".stf";
        entry->frameCount = loadAnalysisFile(path.c_str(), *config_, &entry->source, &entry->specgram);
        if (entry->frameCount < 0 && warnedLyrics_.insert(lyric).second) {
            const std::string why = spReadProblem(path);
            *warnings_ << "koe: cannot read the analysis " << path << " for lyric \"" << lyric
                       << "\": " << (why.empty() ? "not an analysis file with a spectrogram" : why)
                       << "; its notes are silent\n";
        }
    }
    AnalysisEntry& held = *entry;
    entries_.emplace(lyric, std::move(entry));
    return held;
}

int32_t AnalysisCache::analysisFrameCount(const std::string& lyric) {
    return lookUpOrLoad(lyric).frameCount;
}

bool AnalysisCache::fetchFrame(FrameBuffer& buffer, const std::string& lyric, int32_t index) {
    if (config_ == nullptr) return false;
    AnalysisEntry& e = lookUpOrLoad(lyric);
    if (index < 0 || index >= e.frameCount || e.source == nullptr || e.specgram == nullptr) return false;
    StraightConfig* config = *config_;
    double f0;
    if (!straightSourceGetF0(config, e.source, index, &f0)) return false;
    const int32_t a = straightSourceGetApOrder(e.source);
    const int32_t s = straightSpecgramGetOrder(e.specgram);
    if (a == -1 || s == -1) return false;
    apRow_.resize(a > 0 ? static_cast<size_t>(a) : 1);
    specRow_.resize(s > 0 ? static_cast<size_t>(s) : 1);
    if (!straightSourceGetApFrame(config, e.source, index, apRow_.data(), a) ||
        !straightSpecgramGetFrame(config, e.specgram, index, specRow_.data(), s)) {
        return false;
    }
    return buffer.assign(a, apRow_.data(), specRow_.data(), s);
}

void AnalysisCache::release(const std::string& lyric) { entries_.erase(lyric); }
