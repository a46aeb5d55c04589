#pragma once
// Analysing a whole voicebank: the recordings named by DIR/oto.ini (NAME.wav, NAME being
// a line's text before its first ".", byte for byte) become analysis files beside them or
// under another output directory, which then also gets the table and so is a voicebank
// the renderer reads. A recording with one syllable becomes NAME.stf; one cut into
// syllables by lines of several aliases becomes one ALIAS.stf per alias and needs an
// output directory of its own (see voicebank_plan.h).

#include <ostream>
#include <string>
#include <vector>

namespace analysis {

struct RunOptions {
    std::string outputDir;   // empty: beside the recordings
    bool overwrite = true;   // false: leave existing analysis files alone
    int bits = 64;           // 64: 64-bit float samples, 33: 32-bit float samples
    bool progress = true;    // one line per file on the error stream
};

struct RunReport {
    int analysed = 0;
    int skipped = 0;
    int failed = 0;
};

// The sample names of an oto.ini text, in order of first appearance, each once. Lines
// whose name is empty (blank lines, a final line end) name nothing.
std::vector<std::string> otoSampleNames(const std::string& otoText);

// Analyses every sample of the voicebank in `dir`. Each failure (no oto.ini, a refused
// name, a missing, unreadable, empty or silent recording, an empty segment, an analysis
// file that cannot be written) is reported on `err` with the file or line it concerns;
// the other samples are still analysed. Every output is written under a fresh temporary
// name and renamed into place (output_file.h), so a failure never leaves half a file.
RunReport analyzeVoicebank(const std::string& dir, const RunOptions& options, std::ostream& err);

}  // namespace analysis
