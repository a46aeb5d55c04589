// koe-analyze: turns a voicebank of WAVE recordings into analysis files.

#include "cli/conventions.h"
#include "cli/terminal_text.h"

#include <iostream>
#include <map>

#include "analyze/oto_proposal.h"
#include "analyze/voicebank_run.h"

// Parses the command line, then takes one of two paths: proposing a table for a directory of
// recordings, or analysing the voicebank that an existing table names. Both paths write their
// messages to the same stream and turn their report into the exit status. The status is 1 as soon
// as one item failed, so a partly successful run still counts as a failure to the calling script.
int main(int argc, char** argv) {
    CLI::App app{
        "Analyses every recording named in VOICEBANK_DIR/oto.ini (NAME.wav, NAME being the text "
        "before the line's first \".\") into NAME.stf: F0, aperiodicity and spectral envelope at "
        "1 ms frames, 44100 Hz, FFT length 1024.",
        "koe-analyze"};
    koecli::configure(app, "koe-analyze");
    std::string dir;
    analysis::RunOptions options;
    std::string encoding = "float64";
    bool skipExisting = false;
    bool quiet = false;
    std::string otoDir;
    bool force = false;
    auto* voicebank = app.add_option("VOICEBANK_DIR", dir, "Directory holding oto.ini and the recordings");
    auto* output = app.add_option("-o,--output-dir", options.outputDir,
                   "Write the analysis files, and the table for them, here instead of beside the recordings "
                   "(needed when recordings hold several syllables)");
    auto* writeOto = app.add_option("--write-oto", otoDir,
                   "Instead of analysing, propose an oto.ini for the WAVE recordings in this directory "
                   "(written as oto-proposed.ini when an oto.ini exists)")
                   ->excludes(voicebank)
                   ->excludes(output);
    app.add_flag("--force", force, "With --write-oto: replace an existing oto.ini")->needs(writeOto);
    // VOICEBANK_DIR cannot simply be marked required, because --write-oto excludes it. CLI11 runs
    // this callback while parsing, so having neither directory ends as a usage error before any
    // work starts.
    app.callback([&] {
        if (dir.empty() && otoDir.empty()) throw CLI::RequiredError("VOICEBANK_DIR");
    });
    app.add_flag("--skip-existing", skipExisting,
                 "Leave analysis files that already exist alone (default: overwrite them)");
    app.add_option("-e,--encoding", encoding, "Sample encoding of the analysis files")
        ->check(CLI::IsMember({"float64", "float32"}))
        ->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "No progress line per file on standard error (errors still show)");
    KOE_CLI_PARSE(app, argc, argv);
    // Names from a code-page-932 table read on a UTF-8 terminal.
    std::ostream& messages = koecli::messageStream();

    if (!otoDir.empty()) {
        const analysis::ProposalReport report = analysis::writeProposedTable(otoDir, force, messages);
        if (!report.tablePath.empty())
            messages << "koe-analyze: " << report.tablePath << ": " << report.lines << " lines proposed\n";
        // An empty table path means failure too, even when no recording is counted as failed.
        return report.failed > 0 || report.tablePath.empty() ? 1 : 0;
    }
    options.overwrite = !skipExisting;
    // The membership check on the option leaves only two spellings, so anything but float32 is
    // float64. The value 33 is the file's code for 32-bit floats, not a width.
    options.bits = encoding == "float32" ? 33 : 64;
    options.progress = !quiet;
    const analysis::RunReport report = analysis::analyzeVoicebank(dir, options, messages);
    // Quiet drops the summary only for a run without failures: 10 analysed and 1 failed still
    // prints it.
    if (!quiet || report.failed > 0) {
        messages << "koe-analyze: " << report.analysed << " analysed, " << report.skipped << " skipped, "
                  << report.failed << " failed\n";
    }
    return report.failed > 0 ? 1 : 0;
}
