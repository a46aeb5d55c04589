#pragma once
// Analysing a whole voicebank: for every sample named in DIR/oto.ini, the recording
// DIR/NAME.wav becomes the analysis file NAME.stf (NAME: the line's text before its first
// ".", byte for byte), beside the recording or under another output directory, which
// then also gets a copy of oto.ini and so is a voicebank koe reads.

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

// Analyses every sample of the voicebank in `dir`. Each failure (no oto.ini, a missing,
// unreadable, empty or silent recording, an analysis file that cannot be written) is
// reported on `err` with the file it concerns; the other samples are still analysed. An
// analysis file is written beside its target and renamed into place, so a failure
// never leaves half a file.
RunReport analyzeVoicebank(const std::string& dir, const RunOptions& options, std::ostream& err);

}  // namespace analysis
