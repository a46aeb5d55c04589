/*
 * Loads the header into a throwaway config, then walks the chunks up to the first spectrogram one,
 * gathering both values in a local that reaches the caller only if a rate was found.
 */
#include "voicebank/analysis_timing.h"

#include <sys/stat.h>

#include <cstring>

#include "signal/printer.h"
#include "straight/records.h"
#include "straight/stf_chunks.h"
#include "straight/stf_file.h"

bool peekAnalysisTiming(const std::string& path, AnalysisTiming* out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The earlier state is restored at the end, so printers a caller had already muted stay muted.
    const bool wasMuted = spSetPrinterMuted(true);
    StraightFile* sf = straightFileOpen(path.c_str(), "r");
    bool ok = false;
    if (sf != nullptr) {
        StraightConfigParams params;
        straightInitConfigParams(&params, kParamsVersion, kEngine2000);
        StraightConfig* config = straightConfigInitialize(&params);
        AnalysisTiming timing;
        if (config != nullptr) {
            // A rate the header leaves unread stays at this mark.
            constexpr double kUnread = -1.0;
            // Must follow the initialization, or a default rate could pass for one read from the
            // file.
            config->params.samplingFrequency = kUnread;
            bool more = straightFileLoadHeader(sf, config) == 1;
            // The rate alone decides: if the load sets it but does not return 1, the result is
            // still true, with period 0.
            ok = config->params.samplingFrequency != kUnread;
            timing.samplingFrequency = config->params.samplingFrequency;
            char id[5];
            int32_t size = 0;
            while (more && straightFileGetChunkInfo(sf, id, &size)) {
                if (std::strcmp(id, kStfSpectrogramId) == 0) {
                    StraightDataChunkHeader h;
                    if (readDataChunkHeader(sf, &h) > 0) timing.frameShiftMs = h.shiftMs;
                    break;
                }
                more = straightFileSkipChunk(sf, size) == 1;
            }
            straightConfigFree(config);
            if (ok) *out = timing;
        }
        ok = ok && config != nullptr;
        straightFileClose(sf);
    }
    spSetPrinterMuted(wasMuted);
    return ok;
}
