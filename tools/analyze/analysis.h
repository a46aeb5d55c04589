#pragma once
// The whole analysis of one recording and its analysis file.

#include <cstdint>
#include <string>
#include <vector>

#include "analyze/aperiodicity.h"
#include "analyze/envelope.h"
#include "analyze/f0_estimator.h"
#include "analyze/spectrogram.h"
#include "stf/stf_writer.h"

namespace analysis {

constexpr double kAnalysisRate = 44100.0;  // recordings are brought to this rate first
constexpr long kAnalysisFftl = 1024;

struct VoiceAnalysis {
    double fs = kAnalysisRate;
    double frameShiftMs = 1.0;
    long fftl = kAnalysisFftl;
    std::vector<double> f0;  // Hz per frame, 0 = unvoiced
    FrameMatrix ap;          // dB per frame and bin
    FrameMatrix spectrum;        // amplitude spectrum per frame and bin
};

struct AnalysisOptions {
    F0Options f0;
    EnvelopeOptions envelope;
    AperiodicityOptions aperiodicity;
    // Leave out of the aperiodicity the noise that the synthesis' random phase adds by
    // itself (analyze/phase_noise_allowance.h); false gives the recording's noise as measured.
    bool allowForPhaseNoise = true;
};

// F0, aperiodicity and envelope of `length` samples at `fs` Hz, at 1 ms frames, for koe's
// synthesis (see AnalysisOptions::allowForPhaseNoise).
VoiceAnalysis analyzeSignal(const double* x, long length, double fs, const AnalysisOptions& options = {});

// The analysis as a file: the header's rate and one F0, one aperiodicity and one spectrogram chunk,
// little-endian, samples as 64-bit floats (bits 64) or 32-bit floats (bits 33).
stf::File makeAnalysisFile(const VoiceAnalysis& analysis, int bits = 64);

// The same file, made without a copy of the matrices: the aperiodicity and spectrum move
// into it and are left empty in `analysis`; F0 and the rest are kept.
stf::File takeAnalysisFile(VoiceAnalysis& analysis, int bits = 64);

}  // namespace analysis
