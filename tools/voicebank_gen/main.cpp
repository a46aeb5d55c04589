// koe-make-voicebank OUTDIR: writes the example voicebank (oto.ini and one .stf per
// sample) into OUTDIR. The output depends only on this program, never on time or host.

#include <cstdio>
#include <string>

#include "cli/conventions.h"
#include "example_voicebank.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Writes the example voicebank into OUTDIR: oto.ini and one analysis file (.stf) per "
        "sample, the same bytes on every run."};
    koecli::configure(app, "koe-make-voicebank");
    std::string outDir;
    app.add_option("OUTDIR", outDir, "Directory to write (created when missing)")
        ->required()
        ->check([](const std::string& s) { return s.empty() ? std::string("OUTDIR is empty") : std::string(); });
    koecli::addQuietFlag(app);
    KOE_CLI_PARSE(app, argc, argv);
    std::string error;
    if (!vbgen::writeExampleVoicebank(outDir, &error)) {
        std::fprintf(stderr, "koe-make-voicebank: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
