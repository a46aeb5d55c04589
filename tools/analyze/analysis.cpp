#include "analyze/analysis.h"

#include <algorithm>
#include <cmath>

#include "analyze/phase_noise_allowance.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"

namespace analysis {
namespace {

// A thread's start-up (its scratch, its harmonic models) costs about as much as a few
// dozen frames: every thread gets at least kFramesPerThread frames. Beyond kManyThreads
// threads, a thread pays off only with kFramesPerManyThread frames or more (measured on
// 15 cores shared with other work).
constexpr long kFramesPerThread = 100;
constexpr long kManyThreads = 8;
constexpr long kFramesPerManyThread = 250;

long analysisThreads(long frames) {
    const long wanted = std::max(std::min(kManyThreads, 1 + frames / kFramesPerThread), 1 + frames / kFramesPerManyThread);
    return std::min<long>(defaultThreadCount(), wanted);
}

}  // namespace

VoiceAnalysis analyzeSignal(const double* x, long length, double fs, const AnalysisOptions& options) {
    VoiceAnalysis a;
    a.fs = fs;
    a.frameShiftMs = options.f0.frameShiftMs;
    a.fftl = options.envelope.fftl;
    // The frames are spread over the process's threads (KOE_THREADS), fewer for a short
    // recording; every frame is computed alone, so the result does not depend on the count.
    ThreadPool pool(static_cast<int>(analysisThreads(analysisFrameCount(length, fs, options.f0.frameShiftMs))));
    a.f0 = estimateF0(x, length, fs, options.f0, &pool);
    EnvelopeOptions env = options.envelope;
    env.frameShiftMs = a.frameShiftMs;
    a.spectrum = estimateEnvelope(x, length, fs, a.f0, env, &pool);
    AperiodicityOptions apo = options.aperiodicity;
    apo.frameShiftMs = a.frameShiftMs;
    apo.fftl = a.fftl;
    a.ap = estimateAperiodicity(x, length, fs, a.f0, apo, &pool);
    if (options.allowForPhaseNoise) allowForPhaseNoise(&a.ap, a.f0, a.fftl, fs, apo.floorDb);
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
