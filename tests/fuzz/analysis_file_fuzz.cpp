// Loads arbitrary bytes as an analysis file, then reads every frame the records report,
// through the cache's frame path into a FrameBuffer, and warps it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "voicebank/frame_buffer.h"
#include "signal/printer.h"
#include "straight/analysis_file.h"
#include "straight/records.h"

namespace {

// Each input passes through one file named after the process id, so fuzzers running in parallel do
// not overwrite each other's input. The entry point writes the bytes, loads them into a source and
// a spectrogram, lets readBack walk both, then frees them. A frame that cannot be read ends the
// walk quietly, since refusing bad data is a valid outcome.
const std::string& scratchPath() {
    static const std::string path = [] {
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return "/tmp/koe-fuzz-analysis-" + std::to_string(::getpid()) + ".stf";
    }();
    return path;
}

void readBack(StraightConfig* config, StraightSource* source, StraightSpecgram* specgram) {
    const int32_t frames = straightSpecgramGetFrameCount(specgram);
    const int32_t a = straightSourceGetApOrder(source);
    const int32_t s = straightSpecgramGetOrder(specgram);
    // Stops negative counts before the casts to size_t below would turn them into huge sizes.
    if (frames <= 0 || a <= 0 || s <= 0) return;
    // song has 513 elements because both reads below ask for 513 values; change them together.
    std::vector<double> ap(static_cast<size_t>(a)), spectrum(static_cast<size_t>(s)), song(513);
    FrameBuffer buffer;
    // The first frames are enough to reach every path; all of them would only slow the run.
    for (int32_t i = 0; i < frames && i < 64; ++i) {
        double f0;
        if (!straightSourceGetF0(config, source, i, &f0)) break;
        if (!straightSourceGetApFrame(config, source, i, ap.data(), a)) break;
        if (!straightSpecgramGetFrame(config, specgram, i, spectrum.data(), s)) break;
        if (!buffer.assign(a, ap.data(), spectrum.data(), s)) break;
        buffer.warp(0.9);
        buffer.readSpectrum(song.data(), 513);
        buffer.readAperiodicity(song.data(), 513);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = [] {
        FILE* f = std::fopen("/dev/null", "w");
        spSetPrinterStream(f);
        return f;
    }();
    (void)sink;

    FILE* f = std::fopen(scratchPath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the bytes, so the load by path sees the whole input.
    std::fclose(f);

    StraightConfigParams params;
    straightInitConfigParams(&params, kParamsVersion, kEngine2000);
    StraightConfig* config = straightConfigInitialize(&params);
    // Both start as null, so readBack and the frees get defined values even if the load sets
    // neither.
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    loadAnalysisFile(scratchPath().c_str(), config, &source, &specgram);
    readBack(config, source, specgram);
    straightSourceFree(source);
    straightSpecgramFree(specgram);
    straightConfigFree(config);
    return 0;
}
