/*
 * Walks an analysis file chunk by chunk, sorting F0, aperiodicity and spectrogram data into two
 * new records. The header is loaded with the config before the records are created from it. The
 * open StraightFile carries the state between steps: the pending chunk, the thread pool and the
 * matrix layouts.
 */
#include "straight/analysis_file.h"

#include <cstring>

#include "signal/printer.h"
#include "straight/stf_file.h"

namespace {

constexpr size_t kMaxPathLength = 255;

}  // namespace

int32_t loadAnalysisFile(const char* path, StraightConfig* config, StraightSource** source,
                         StraightSpecgram** specgram, AnalysisLayout* layout, ThreadPool* pool) {
    // Cleared ahead of the argument check, so a failing return leaves null pointers rather than
    // stale ones.
    if (layout != nullptr) *layout = AnalysisLayout{};
    if (source != nullptr) *source = nullptr;
    if (specgram != nullptr) *specgram = nullptr;
    if (path == nullptr || config == nullptr || source == nullptr || specgram == nullptr) return -1;
    if (std::strlen(path) > kMaxPathLength) {
        spMessage("Cannot open file: %s\n", path);
        return -1;
    }
    StraightFile* sf = straightFileOpen(path, "r");
    if (sf == nullptr) return -1;
    // Set before the chunk loop, because xdmReadCustomData decides from sf->pool whether to spread
    // the decoding.
    sf->pool = pool;
    if (!straightFileLoadHeader(sf, config)) {
        straightFileClose(sf);
        return -1;
    }
    StraightSource* src = straightSourceInitialize(config, nullptr);
    StraightSpecgram* spectrum = straightSpecgramInitialize(config, nullptr);
    if (src == nullptr || spectrum == nullptr) {
        straightSourceFree(src);
        straightSpecgramFree(spectrum);
        straightFileClose(sf);
        return -1;
    }
    // Each step consumes the pending chunk and leaves the next one pending, or nothing
    // pending once no further chunk header can be read; every step moves forward.
    char id[5];
    int32_t size;
    while (straightFileGetChunkInfo(sf, id, &size)) {
        if (std::strcmp(id, kStfF0Id) == 0) {
            straightFileLoadF0(sf, src);
        } else if (std::strcmp(id, kStfAperiodicityId) == 0) {
            straightFileLoadAp(sf, src);
        } else if (std::strcmp(id, kStfSpectrogramId) == 0) {
            straightFileLoadSpecgram(sf, spectrum);
        } else {
            straightFileSkipChunk(sf, size);
        }
    }
    // The layouts live in sf, so they are copied out before it is closed.
    if (layout != nullptr) {
        layout->ap = sf->apMatrix;
        layout->spectrum = sf->specMatrix;
        layout->apRead = sf->apReadMatrix;
        layout->apReadShiftMs = sf->apReadShiftMs;
        layout->apShiftMs = sf->apGridShiftMs;
    }
    straightFileClose(sf);
    *source = src;
    *specgram = spectrum;
    // This can be -1 with both records handed over, so ownership follows the pointers, not this
    // value.
    return straightSpecgramGetFrameCount(spectrum);
}
