// koe-example-recordings: WAVE recordings for a voicebank that has only analysis files,
// by resynthesising each one, so that the analysis tool has recordings to work on.

#include "cli/conventions.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "analyze/output_file.h"
#include "analyze/resynthesis.h"
#include "analyze/voicebank_run.h"
#include "signal/printer.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Writes OUT_DIR/NAME.wav for every sample NAME of VOICEBANK_DIR/oto.ini by resynthesising "
        "VOICEBANK_DIR/NAME.stf, and copies oto.ini beside them.",
        "koe-example-recordings"};
    koecli::configure(app, "koe-example-recordings");
    std::string in, out;
    app.add_option("VOICEBANK_DIR", in, "Voicebank with oto.ini and analysis files")->required();
    app.add_option("OUT_DIR", out, "Directory for the recordings and the copy of oto.ini")->required();
    koecli::addQuietFlag(app);
    KOE_CLI_PARSE(app, argc, argv);
    // The analysis reader's per-chunk diagnostics would flood a build log; failures are
    // reported below with their own messages.
    FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet != nullptr) spSetPrinterStream(quiet);

    std::ifstream otoIn(in + "/oto.ini", std::ios::binary);
    if (!otoIn) {
        std::cerr << "koe-example-recordings: " << in << "/oto.ini: cannot read the voicebank table\n";
        return 1;
    }
    std::ostringstream oto;
    oto << otoIn.rdbuf();
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    int failed = 0;
    for (const std::string& name : analysis::otoSampleNames(oto.str())) {
        std::string error;
        const std::string wav = out + "/" + name + ".wav";
        std::filesystem::create_directories(std::filesystem::path(wav).parent_path(), ec);
        if (!analysis::resynthesizeFile(in + "/" + name + ".stf", wav, &error)) {
            std::cerr << "koe-example-recordings: " << error << "\n";
            ++failed;
        }
    }
    // The table last, so that its presence marks a complete set.
    const std::string table = oto.str();
    std::string why;
    if (!analysis::writeOutputFile(out + "/oto.ini", table.data(), table.size(), true, &why)) {
        std::cerr << "koe-example-recordings: " << out << "/oto.ini: " << why << "\n";
        ++failed;
    }
    return failed > 0 ? 1 : 0;
}
