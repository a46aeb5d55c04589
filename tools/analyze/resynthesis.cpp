/*
 * Turns an analysis back into sound along two separate paths. One copies an analysis held in
 * memory into the synthesis library's vectors and matrices and returns the waveform as it comes.
 * The other goes from file to file through one config shared by loading, synthesis and writing:
 * load, refuse a conflicting output or an excessive size, compute, scale down the peak, write.
 * There a failed step clears a flag instead of returning, so that the later steps are skipped and
 * the cleanup at the end is still reached.
 */
#include "analyze/resynthesis.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "signal/matrix.h"
#include "signal/memory_limit.h"
#include "signal/vector.h"
#include "straight/analysis_file.h"
#include "straight/records.h"
#include "straight/synthesis.h"
#include "signal/input_file.h"

namespace analysis {

namespace {

// Bytes the synthesis of `frames` frames read every `frameShiftMs` ms needs at `fs` Hz:
// three doubles per output sample (buffer, sample-to-frame map, signal), up to a second
// past the end. The analysis itself is already in memory.
double synthesisBytesNeeded(int32_t frames, double fs, double frameShiftMs) {
    // The fs added at the end is the extra second. For example, 2000 frames every 1 ms at 44100 Hz
    // give 88200 + 44100 = 132300 samples, and three 8-byte doubles for each make 3175200 bytes.
    const double samples = static_cast<double>(frames) * frameShiftMs / 1000.0 * fs + fs;
    return 3.0 * samples * 8.0;
}

}  // namespace

std::vector<double> resynthesize(const VoiceAnalysis& a) {
    const long frames = static_cast<long>(a.f0.size());
    DoubleVector* f0 = xdvalloc(frames);
    for (long i = 0; i < frames; ++i) f0->data[i] = a.f0[i];
    // FrameMatrix keeps its values in one flat block while DoubleMatrix is addressed as
    // data[i][j], so the values are copied one by one. The result belongs to resynthesize, which
    // frees it below.
    auto toMatrix = [](const FrameMatrix& m) {
        DoubleMatrix* d = xdmalloc(m.frames, m.bins);
        for (long i = 0; i < m.frames; ++i)
            for (long j = 0; j < m.bins; ++j) d->data[i][j] = m.row(i)[j];
        return d;
    };
    DoubleMatrix* ap = toMatrix(a.ap);
    DoubleMatrix* spectrum = toMatrix(a.spectrum);
    StraightSynthParams p;
    straightInitSynthParams(&p, kParamsVersion, kEngine2000);
    DoubleVector* y = xstraightSynthTB07ca(spectrum, f0, ap, nullptr, 1.0, 1.0, 1.0, p.gdbw, p.gdsd,
                                           p.gdCornerFrequency, p.gdsdPeriodRatio, a.frameShiftMs, a.fs, 1,
                                           p.zeroPhase, p.randomGroupDelay, p.gdsdFromPeriod, 0, nullptr,
                                           nullptr);
    // The samples are copied out before y is freed. A null y leaves the result empty, which is how
    // the caller learns of a refusal.
    std::vector<double> out;
    if (y != nullptr) out.assign(y->data, y->data + y->length);
    xdvfree(y);
    xdmfree(spectrum);
    xdmfree(ap);
    xdvfree(f0);
    return out;
}

bool resynthesizeFile(const std::string& stfPath, const std::string& wavPath, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    StraightConfigParams params;
    straightInitConfigParams(&params, kParamsVersion, kEngine2000);
    params.samplingFrequency = kAnalysisRate;
    StraightConfig* config = straightConfigInitialize(&params);
    if (config == nullptr) return fail("cannot set up the synthesis");
    StraightSource* source = nullptr;
    StraightSpecgram* specgram = nullptr;
    bool ok = true;
    std::string why;
    if (stfPath.size() > 255) {
        ok = false;
        why = stfPath + ": path too long";
    } else if (loadAnalysisFile(stfPath.c_str(), config, &source, &specgram) <= 0) {
        ok = false;
        why = stfPath + ": not a readable analysis file with a spectrogram";
    }
    // Refused before the work: the output would replace the analysis it is made from.
    if (ok && spIsInputPath(wavPath)) {
        ok = false;
        why = "cannot write " + wavPath + ": it is also an input of this run";
    }
    StraightSynth* synth = ok ? straightSynthInitialize(config, nullptr) : nullptr;
    if (ok && synth == nullptr) {
        ok = false;
        why = "cannot set up the synthesis";
    }
    if (ok) {
        // The check koe makes before its synthesis: a hostile rate or frame shift could ask
        // for far more samples than the machine holds.
        const double fs = config->params.samplingFrequency, shiftMs = config->params.frameShiftMs;
        // The rate and frame shift are read from the config after loading, because that is the
        // object straightSynthCompute is given.
        const double needed = synthesisBytesNeeded(straightSpecgramGetFrameCount(specgram), fs, shiftMs);
        const double limit = spMemoryLimitBytes();
        if (std::isfinite(fs) && fs > 0 && std::isfinite(shiftMs) && shiftMs > 0 && needed > limit) {
            constexpr double kMiB = 1024.0 * 1024.0;
            ok = false;
            why = stfPath + ": too large to synthesise: it needs about " + std::to_string(std::llround(needed / kMiB)) +
                  " MiB, more than the " + std::to_string(std::llround(limit / kMiB)) + " MiB this machine allows";
        }
    }
    if (ok && straightSynthCompute(config, source, specgram, synth, 1.0, 1.0, 1.0) != 1) {
        ok = false;
        why = stfPath + ": the synthesis refused the analysis";
    }
    if (ok) {
        int32_t length = 0;
        double* samples = straightSynthGetSignal(synth, &length);
        // Starting at 1.0 means a quieter waveform is divided by 1 and keeps its level. With a
        // peak of 1.25, a sample of 0.5 becomes 0.4. The division is made in place because the
        // writer takes synth, not this pointer.
        double peak = 1.0;
        for (int32_t n = 0; n < length; ++n) peak = std::fmax(peak, std::fabs(samples[n]));
        for (int32_t n = 0; n < length; ++n) samples[n] /= peak;
        if (straightWriteSynthAudioFile(config, synth, wavPath.c_str(), "output_wav", 16) != 1) {
            ok = false;
            why = wavPath + ": cannot write the output file";
        }
    }
    // Success and every failure after the config was made arrive here; an early return added above
    // would have to free these four itself.
    straightSynthFree(synth);
    straightSourceFree(source);
    straightSpecgramFree(specgram);
    straightConfigFree(config);
    return ok ? true : fail(why);
}

}  // namespace analysis
