// koe-resynth: plays back what an analysis file holds, with the renderer's synthesis.

#include "cli/conventions.h"
#include "cli/standard_streams.h"

#include <iostream>

#include "analyze/resynthesis.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Resynthesises one analysis file at its own pitch (pitch, frequency and time scales 1) "
        "and writes a mono 16-bit WAVE file at the analysis' rate, divided by its peak when that "
        "exceeds full scale.",
        "koe-resynth"};
    koecli::configure(app, "koe-resynth");
    std::string in, out;
    app.add_option("FILE.stf", in, "Analysis file (- : standard input)")->required();
    app.add_option("OUT.wav", out, "WAVE file to write (- : standard output)")->required();
    koecli::addQuietFlag(app);
    KOE_CLI_PARSE(app, argc, argv);
    std::string error;
    // An empty path is the failure signal here, with the reason left in error, so it must be
    // tested before the path is used.
    const std::string inPath = koecli::inputPath(in, ".stf", &error);
    if (inPath.empty()) {
        std::cerr << "koe-resynth: " << error << "\n";
        return 1;
    }
    // Both steps share one error string; since the first failure returns at once, the message
    // printed belongs to the step that failed. Exit status 1 covers both, and 0 means the output
    // was written.
    if (!analysis::resynthesizeFile(inPath, koecli::outputPath(out), &error)) {
        std::cerr << "koe-resynth: " << error << "\n";
        return 1;
    }
    return 0;
}
