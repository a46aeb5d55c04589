// koe-cut-voicebank: cuts a consonant-vowel voicebank out of songs with phoneme labels.

#include "cli/conventions.h"

#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "analyze/voicebank_cut.h"

namespace {

// True for anything stat can reach, a directory included; a path that cannot be examined counts as
// absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Cuts one WAVE recording per syllable (hiragana aliases, code page 932 names) and an oto.ini "
        "out of sung songs with HTK-style phoneme labels, choosing for each syllable its steadiest, "
        "longest instance near the middle of the singer's range. SONG.lab is read with SONG.wav, or "
        "with SONG_song.wav when there is no SONG.wav. Analyse the result with koe-analyze.",
        "koe-cut-voicebank"};
    koecli::configure(app, "koe-cut-voicebank");
    // CLI11 keeps references to these two variables and fills them during the parse, so they must
    // outlive it.
    std::string outDir;
    std::vector<std::string> labels;
    app.add_option("-o,--output-dir", outDir, "Directory to write the recordings and oto.ini to (must exist)")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("LABELS", labels, "Label files (SONG.lab), one per song")->required();
    KOE_CLI_PARSE(app, argc, argv);

    std::vector<analysis::CutSong> songs;
    int missing = 0;
    for (const std::string& lab : labels) {
        // The size test leaves a bare ".lab" whole. "a/song.lab" gives the stem "a/song"; a name
        // without the suffix is its own stem.
        const std::string stem = lab.size() > 4 && lab.compare(lab.size() - 4, 4, ".lab") == 0
                                     ? lab.substr(0, lab.size() - 4)
                                     : lab;
        std::string wav = stem + ".wav";
        if (!exists(wav)) wav = stem + "_song.wav";
        if (!exists(wav)) {
            std::cerr << "koe-cut-voicebank: " << lab << ": no recording (" << stem << ".wav or " << stem
                      << "_song.wav); song skipped\n";
            // A song without a recording does not stop the run, but it still makes the exit status
            // 1.
            ++missing;
            continue;
        }
        songs.push_back({lab, wav});
    }
    const analysis::CutReport report = analysis::cutVoicebank(songs, outDir, std::cerr);
    std::cerr << "koe-cut-voicebank: " << report.aliases << " aliases cut from " << songs.size() << " songs\n";
    // Groups as ((failed + missing) > 0 || aliases == 0) ? 1 : 0. With 40 aliases cut, no failures
    // and one song skipped, the status is 1 although the cutting went ahead.
    return report.failed + missing > 0 || report.aliases == 0 ? 1 : 0;
}
