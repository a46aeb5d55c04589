#pragma once
// Resynthesis of an analysis with the renderer's own synthesis at pitch scale 1, so that
// what an analysis holds can be heard and measured.

#include <string>
#include <vector>

#include "analyze/analysis.h"

namespace analysis {

// The synthesised waveform of `a` at a.fs (unscaled, unclipped; the synthesis' default
// group-delay settings); empty when the synthesis refuses the data.
std::vector<double> resynthesize(const VoiceAnalysis& a);

// Loads the analysis file `stfPath`, synthesises it, divides the waveform by its peak
// when that exceeds 1 and writes a 16-bit WAVE file at the analysis' rate. False with a
// reason in *error when the file cannot be read, synthesised or written.
bool resynthesizeFile(const std::string& stfPath, const std::string& wavPath, std::string* error);

}  // namespace analysis
