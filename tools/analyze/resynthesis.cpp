#include "analyze/resynthesis.h"

#include <cmath>

#include "signal/matrix.h"
#include "signal/vector.h"
#include "straight/analysis_file.h"
#include "straight/records.h"
#include "straight/synthesis.h"

namespace analysis {

std::vector<double> resynthesize(const VoiceAnalysis& a) {
    const long frames = static_cast<long>(a.f0.size());
    DoubleVector* f0 = xdvalloc(frames);
    for (long i = 0; i < frames; ++i) f0->data[i] = a.f0[i];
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
    StraightSynth* synth = ok ? straightSynthInitialize(config, nullptr) : nullptr;
    if (ok && synth == nullptr) {
        ok = false;
        why = "cannot set up the synthesis";
    }
    if (ok && straightSynthCompute(config, source, specgram, synth, 1.0, 1.0, 1.0) != 1) {
        ok = false;
        why = stfPath + ": the synthesis refused the analysis";
    }
    if (ok) {
        int32_t length = 0;
        double* samples = straightSynthGetSignal(synth, &length);
        double peak = 1.0;
        for (int32_t n = 0; n < length; ++n) peak = std::fmax(peak, std::fabs(samples[n]));
        for (int32_t n = 0; n < length; ++n) samples[n] /= peak;
        if (straightWriteSynthAudioFile(config, synth, wavPath.c_str(), "output_wav", 16) != 1) {
            ok = false;
            why = wavPath + ": cannot write the output file";
        }
    }
    straightSynthFree(synth);
    straightSourceFree(source);
    straightSpecgramFree(specgram);
    straightConfigFree(config);
    return ok ? true : fail(why);
}

}  // namespace analysis
