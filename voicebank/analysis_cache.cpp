/*
 * Decodes a lyric's analysis file when it is first asked for and answers frame requests from the
 * records kept in entries_. lookUpOrLoad stands behind the public lookups, so a failed load is
 * held like a good one and costs one attempt until it is released. fetchFrame copies into a buffer
 * what frameRows finds as pointers, and frameRows holds the bounds checks for both. configure must
 * come before the first request, since an entry loaded without a config is held with a frame count
 * of -1.
 */
#include "voicebank/analysis_cache.h"

#include <iostream>

#include "signal/file_problem.h"
#include "signal/matrix.h"
#include "signal/vector.h"
#include "straight/analysis_file.h"
#include "voicebank/frame_buffer.h"
#include "signal/message_text.h"

AnalysisEntry::~AnalysisEntry() {
    straightSourceFree(source);
    straightSpecgramFree(specgram);
}

// Sums doubles first and converts once at the end. With 300 frames, 513 columns in both matrices
// and 300 F0 values that is 308,100 doubles, or 2,464,800 bytes. Absent parts count as 0.
size_t AnalysisEntry::bytes() const {
    size_t n = 0;
    if (source != nullptr && source->ap != nullptr) n += source->ap->rows * source->ap->cols;
    if (source != nullptr && source->f0Slots != nullptr && source->f0Slots[0] != nullptr) {
        n += source->f0Slots[0]->length;
    }
    if (specgram != nullptr && specgram->specgram != nullptr) {
        n += specgram->specgram->rows * specgram->specgram->cols;
    }
    return n * sizeof(double);
}

AnalysisCache::AnalysisCache() : warnings_(&std::cerr) {}
AnalysisCache::~AnalysisCache() = default;

void AnalysisCache::configure(const std::string& directory, StraightConfig* const* config) {
    directory_ = directory;
    config_ = config;
}

std::unique_ptr<AnalysisEntry> AnalysisCache::load(const std::string& lyric) {
    auto entry = std::make_unique<AnalysisEntry>();
    entry->config = config_;
    entry->load = loads_++;
    if (config_ != nullptr) {
        // Has to come before loadAnalysisFile, which is handed the config itself and can leave
        // other parameters in it.
        if (*config_ != nullptr) entry->loadParams = (*config_)->params;
        const std::string path = directory_ + lyric + ".stf";
        entry->frameCount = loadAnalysisFile(path.c_str(), *config_, &entry->source, &entry->specgram, &entry->layout,
                                             decodePool_);
        // The frame count is tested first, so that only lyrics that failed enter warnedLyrics_.
        if (entry->frameCount < 0 && warnedLyrics_.insert(lyric).second) {
            const std::string why = spReadProblem(path);
            *warnings_ << "koe: cannot read the analysis " << spEscapeControls(path) << " for lyric \""
                       << spEscapeControls(lyric)
                       << "\": " << (why.empty() ? "not an analysis file with a spectrogram" : why)
                       << "; its notes are silent\n";
        }
    }
    return entry;
}

AnalysisEntry& AnalysisCache::lookUpOrLoad(const std::string& lyric) {
    auto it = entries_.find(lyric);
    if (it != entries_.end()) return *it->second;
    // The returned reference is to the heap object and not to the map's slot, so later insertions
    // that rehash the map leave it valid.
    return *entries_.emplace(lyric, load(lyric)).first->second;
}

int32_t AnalysisCache::analysisFrameCount(const std::string& lyric) {
    return lookUpOrLoad(lyric).frameCount;
}

bool AnalysisCache::fetchFrame(FrameBuffer& buffer, const std::string& lyric, int32_t index) {
    if (config_ == nullptr) return false;
    FrameRows rows;
    if (!frameRows(lookUpOrLoad(lyric), index, &rows)) return false;
    return buffer.assign(rows.apLength, rows.ap, rows.spectrum, rows.specLength);
}

bool AnalysisCache::frameRows(const AnalysisEntry& e, int32_t index, FrameRows* rows) const {
    if (config_ == nullptr || *config_ == nullptr || rows == nullptr) return false;
    // The index is checked against the frame count here and against the F0 contour and both
    // matrices below, because their lengths can differ: with 300 frames but 299 F0 values, index
    // 299 fails. Nothing is written to *rows until every check has passed.
    if (index < 0 || index >= e.frameCount || e.source == nullptr || e.specgram == nullptr) return false;
    const DoubleVector* f0 = e.source->f0Slots != nullptr ? e.source->f0Slots[0] : nullptr;
    const DoubleMatrix* ap = e.source->ap;
    const DoubleMatrix* spectrum = e.specgram->specgram;
    if (f0 == nullptr || index >= f0->length || ap == nullptr || spectrum == nullptr) return false;
    if (index >= ap->rows || index >= spectrum->rows || ap->cols < 1 || spectrum->cols < 1) return false;
    rows->ap = ap->data[index];
    rows->apLength = static_cast<int32_t>(ap->cols);
    rows->spectrum = spectrum->data[index];
    rows->specLength = static_cast<int32_t>(spectrum->cols);
    return true;
}

AnalysisEntry& AnalysisCache::entry(const std::string& lyric) { return lookUpOrLoad(lyric); }

void AnalysisCache::release(const std::string& lyric) { entries_.erase(lyric); }
