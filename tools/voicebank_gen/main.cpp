// koe-make-voicebank OUTDIR: writes the example voicebank (oto.ini and one .stf per
// sample) into OUTDIR. The output depends only on this program, never on time or host.

#include <cstdio>
#include <string>

#include "example_voicebank.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: koe-make-voicebank OUTDIR\n");
        return 2;
    }
    std::string error;
    if (!vbgen::writeExampleVoicebank(argv[1], &error)) {
        std::fprintf(stderr, "koe-make-voicebank: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
