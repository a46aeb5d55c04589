// koe-resynth: plays back what an analysis file holds, with the renderer's synthesis.

#include "cli/conventions.h"

#include <iostream>

#include "analyze/resynthesis.h"

// Both paths are required, and the work is left to resynthesizeFile. Its result becomes the exit
// status: 0 once the WAVE file is written, 1 with the reason on standard error.
int main(int argc, char** argv) {
    CLI::App app{
        "Resynthesises one analysis file at its own pitch (pitch, frequency and time scales 1) "
        "and writes a mono 16-bit WAVE file at the analysis' rate, divided by its peak when that "
        "exceeds full scale.",
        "koe-resynth"};
    koecli::configure(app, "koe-resynth");
    std::string in, out;
    app.add_option("FILE.stf", in, "Analysis file")->required();
    app.add_option("OUT.wav", out, "WAVE file to write")->required();
    KOE_CLI_PARSE(app, argc, argv);
    std::string error;
    if (!analysis::resynthesizeFile(in, out, &error)) {
        std::cerr << "koe-resynth: " << error << "\n";
        return 1;
    }
    return 0;
}
