#include "analyze/analysis.h"

#include <algorithm>
#include <cmath>

#include "signal/thread_pool.h"
#include "signal/threads.h"

namespace analysis {
namespace {

constexpr long kFramesPerThread = 250;

}  // namespace

VoiceAnalysis analyzeSignal(const double* x, long length, double fs, const AnalysisOptions& options) {
    VoiceAnalysis a;
    a.fs = fs;
    a.frameShiftMs = options.f0.frameShiftMs;
    a.fftl = options.envelope.fftl;
    // The frames are spread over the process's threads (KOE_THREADS); every frame is
    // computed alone, so the result does not depend on the count. Each thread makes its
    // own FFT plans, which costs about as much as a few hundred frames, so a short
    // recording uses fewer threads.
    const long frames = analysisFrameCount(length, fs, options.f0.frameShiftMs);
    ThreadPool pool(static_cast<int>(std::min<long>(defaultThreadCount(), 1 + frames / kFramesPerThread)));
    a.f0 = estimateF0(x, length, fs, options.f0, &pool);
    EnvelopeOptions env = options.envelope;
    env.frameShiftMs = a.frameShiftMs;
    a.spectrum = estimateEnvelope(x, length, fs, a.f0, env, &pool);
    AperiodicityOptions apo = options.aperiodicity;
    apo.frameShiftMs = a.frameShiftMs;
    apo.fftl = a.fftl;
    a.ap = estimateAperiodicity(x, length, fs, a.f0, apo, &pool);
    return a;
}

stf::File takeAnalysisFile(VoiceAnalysis& analysis, int bits) {
    stf::File file;
    file.order = stf::ByteOrder::Little;
    file.samplingFrequency = static_cast<int32_t>(std::lround(analysis.fs));
    const int16_t b = static_cast<int16_t>(bits);
    const int32_t fftl = static_cast<int32_t>(analysis.fftl);
    file.chunks.push_back(stf::f0Chunk(analysis.f0, analysis.frameShiftMs, fftl, b));
    auto matrixChunk = [&](const char* id, FrameMatrix& m) {
        stf::Chunk c;
        c.data.id = id;
        c.data.shiftMs = analysis.frameShiftMs;
        c.data.fftl = fftl;
        c.data.bits = b;
        c.data.weight = 1.0;
        c.data.frames = static_cast<int32_t>(m.frames);
        c.data.order = static_cast<int32_t>(m.bins);
        c.data.values = std::move(m.values);
        m = FrameMatrix();
        return c;
    };
    file.chunks.push_back(matrixChunk(stf::kAperiodicityId, analysis.ap));
    file.chunks.push_back(matrixChunk(stf::kSpectrogramId, analysis.spectrum));
    return file;
}

stf::File makeAnalysisFile(const VoiceAnalysis& analysis, int bits) {
    VoiceAnalysis copy = analysis;
    return takeAnalysisFile(copy, bits);
}

}  // namespace analysis
