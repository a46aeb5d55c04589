// koe-import: turns a MusicXML score or a Standard MIDI File with lyrics into a koe song.

#include "cli/conventions.h"
#include "cli/standard_streams.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "import/importer.h"
#include "import/phonemes.h"

namespace {

// A beats-per-minute value: a decimal number (no hex, no "nan" or "inf") from 0.001 to 100000.
std::string checkTempo(std::string& text) {
    // The whole text must match: "120", ".5" and "1e2" pass, "0x78" and "120 bpm" do not.
    static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    if (!std::regex_match(text, decimal)) return "must be a decimal number of beats per minute";
    const double v = std::strtod(text.c_str(), nullptr);
    // An exponent can still overflow: "1e999" matches the pattern, becomes infinity in strtod and
    // is refused here. An empty result tells CLI11 that the value is accepted.
    if (!(v >= 0.001 && v <= 100000.0)) return "must be from 0.001 to 100000 beats per minute";
    return "";
}

}  // namespace

// Options are bound by reference to these locals and to fields of `options`, which the parse fills
// in. Values whose absence matters are copied over afterwards, and then one call into the importer
// lists the parts or writes the song. Its status 1 for a failed import stays distinct from the 2
// of a usage error.
int main(int argc, char** argv) {
    CLI::App app{
        "Turns a score (MusicXML .musicxml/.xml, compressed MusicXML .mxl, or a Standard MIDI File "
        ".mid/.midi/.kar with lyrics) into a koe sequence file: one part's melody with its lyrics, "
        "every tempo change folded into the clocks of one tempo."};
    koecli::configure(app, "koe-import");
    std::string score;
    std::string output;
    koe_import::ImportOptions options;
    std::string defaultLyric;
    double tempo = 0.0;
    app.add_option("SCORE", score, "The score: MusicXML, compressed MusicXML or a Standard MIDI File (- : standard input)")
        ->required();
    bool listParts = false;
    // Not marked required, because --list-parts does without it; the callback below makes the
    // check that depends on both.
    app.add_option("-o,--output", output, "The sequence file to write, - for standard output (needed unless --list-parts)");
    app.add_flag("--list-parts", listParts,
                 "Print every part (MusicXML) or track (MIDI) with its notes and lyrics, the default one "
                 "marked, and exit without writing a song");
    app.add_flag("--verbose", options.verbose, "List every lyric the voicebank lacks with its notes");
    koecli::addQuietFlag(app);
    // The output encoding and the pronunciation matching both depend on the table. Without one,
    // the song is written in code page 932 and --lyric-language has no effect on it.
    app.add_option("--voicebank", options.voicebankPath,
                   "The voicebank's oto.ini: named in the song; lyrics are matched to its names and "
                   "written in its encoding, and lyrics it lacks are listed");
    // Kept as text, since it may be a number, an id or a name. Left empty, it also makes the
    // importer warn about other parts that have lyrics.
    app.add_option("--part", options.part,
                   "The part (MusicXML) or track (MIDI) to sing: a number from 1, an id or a name "
                   "as --list-parts prints it (default: the first with at least half as many lyrics as the one "
                   "with most)");
    app.add_option("--voice", options.voice, "The MusicXML voice of the part (default: 1)");
    app.add_option("--verse", options.verse,
                   "The verse of the lyrics (default: 1); with repeats unfolded, the verse of the first "
                   "pass, pass k singing the k-th verse from it")
        ->check(CLI::Range(1, 1000));
    bool noUnfold = false;
    app.add_flag("--no-unfold", noUnfold,
                 "Read a MusicXML score as written: no repeats, voltas, D.C. or D.S. played, one verse throughout");
    app.add_option("--tempo", tempo,
                   "Sing at this tempo (beats per minute) instead of the score's first tempo; later "
                   "tempo changes keep their proportions")
        ->check(CLI::Validator(checkTempo, "BPM"));
    // checkMidiEncoding and midiSelection in the importer compare against these same names, so a
    // new encoding has to be added in all three places.
    app.add_option("--midi-encoding", options.midiEncoding, "Encoding of the lyrics in a MIDI file")
        ->check(CLI::IsMember({"auto", "utf-8", "cp932", "latin1"}))
        ->capture_default_str();
    // An empty text is refused because the importer passes on an empty string to mean that no
    // default lyric was given.
    app.add_option("--default-lyric", defaultLyric,
                   "Lyric of notes without one (default: the voicebank's first vowel, or \"a\")")
        ->check(CLI::Validator([](std::string& s) { return s.empty() ? std::string("must not be empty") : std::string(); },
                               "TEXT"));
    // The range bounds only the shift. The importer checks each resulting pitch: note 120 with +12
    // gives 132, which is over 127 and ends the import with an error.
    app.add_option("--transpose", options.transpose, "Semitones added to every note")->check(CLI::Range(-127, 127));
    // A transform rather than a check, so that the lower-cased text is what gets stored: "EN"
    // arrives in the options as "en". The phonemiser is asked only about names other than "auto"
    // and "none", and its reason becomes the usage error.
    app.add_option("--lyric-language", options.lyricLanguage,
                   "Language of the words: those that are not voicebank names as written are sung on "
                   "its syllables nearest their pronunciation: auto (the score's xml:lang, else guessed from the words: German, English, "
                   "French, Italian, Latin or Japanese), none (no pronunciation: lyrics are looked up as written, as kana and as romaji only), or an espeak-ng language "
                   "code such as de, en, fr, it, la")
        ->transform(CLI::Validator(
            [](std::string& s) {
                for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));  // EN = en
                std::string reason;
                if (s == "auto" || s == "none" || koe_import::phonemiserHasLanguage(s, &reason)) return std::string();
                return reason;
            },
            "LANG"))
        ->capture_default_str();
    double breath = 0.0;
    app.add_option("--breath", breath,
                   "Seconds a breath mark or caesura takes from the end of the note before it "
                   "(default: a sixteenth note at the tempo in force, at most 0.15 s; 0: none)")
        ->check(CLI::Validator(
            [](std::string& s) {
                // Decimal only: no hex, inf or nan, which the number conversion would take.
                const bool decimal = !s.empty() && s.find_first_not_of("0123456789.") == std::string::npos &&
                                     s.find_first_of("0123456789") != std::string::npos;
                // Looks only at which characters occur, with at least one digit among them: "0.2"
                // and ".5" pass, while "-1", "1e-2" and "inf" fail.
                return decimal ? std::string() : std::string("must be a decimal number of seconds");
            },
            "SECONDS"))
        ->check(CLI::Range(0.0, 10.0));
    // CLI11 runs this during the parse, once the options are filled in, so the exception is
    // reported like any other usage error, with exit status 2.
    app.callback([&] {
        if (!listParts && output.empty()) throw CLI::RequiredError("--output");
    });
    KOE_CLI_PARSE(app, argc, argv);
    // These are set only when given, so that the importer can tell an absent option from a value.
    // For --breath the two differ: 0 takes no time for breaths, while leaving it out gives the
    // sixteenth-note default.
    if (app.count("--tempo")) options.tempo = tempo;
    options.unfold = !noUnfold;
    if (app.count("--default-lyric")) options.defaultLyric = defaultLyric;
    if (app.count("--breath")) options.breath = breath;
    // No temporary copy as inputPath would make: the importer reads the score once from start to
    // end and tells its format from the first bytes, not from the name. The song's header then
    // names its source as "stdin", the part after the last slash.
    const std::string scorePath = koecli::isStandardStream(score) ? "/dev/stdin" : score;
    // The list goes to standard output and problems to standard error, so the list can be piped;
    // any --output given is ignored.
    if (listParts) return koe_import::listFileParts(scorePath, options, std::cout, std::cerr);
    return koe_import::importFile(scorePath, koecli::outputPath(output), options, std::cerr);
}
