#pragma once
// The whole import: a score file (MusicXML, compressed MusicXML or a Standard MIDI File,
// told apart by their first bytes) becomes the text of a koe sequence file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace koe_import {

struct ImportOptions {
    std::string voicebankPath;            // oto.ini; empty: none (lyrics kept, code page 932)
    std::string part;                     // part or track: number from 1, id or name
    std::string voice;                    // MusicXML voice; empty: voice 1
    int verse = 1;                        // MusicXML unfolded: the verse of the first pass
    bool unfold = true;                   // MusicXML: play repeats, voltas and jumps
    std::optional<double> tempo;          // sequence tempo (beats per minute), scaling the song
    std::string midiEncoding = "auto";    // auto, utf-8, cp932 or latin1
    std::optional<std::string> defaultLyric;  // UTF-8; unset: the table's first vowel
    int transpose = 0;                    // semitones added to every note
    std::string lyricLanguage = "auto";   // language of the lyrics the table lacks: "auto"
                                          // (the score's xml:lang, else guessed), "none"
                                          // (no pronunciation) or an espeak-ng code
    bool verbose = false;                 // list every lyric the table lacks with its notes
    std::optional<double> breath;         // seconds a breath mark takes from the note before it;
                                          // unset: a sixteenth note, at most 150 ms
};

struct ImportResult {
    std::string sequence;               // the sequence file's bytes
    std::vector<std::string> warnings;  // one line each, without the program name
    size_t notes = 0;
};

// Imports the score held in `data`; `sourceName` is named in the file's header comment.
// True with *result filled, or false with a one-line reason in *error (the place in the
// score included, the file name not). The header's text is written in the song's
// encoding (characters it cannot hold become "?", with a warning). Warnings name the
// other parts that carry lyrics when the part was chosen by default, voices with lyrics
// that are left out, a sung line without any lyric, the lyrics the voicebank lacks (one
// summary line; with options.verbose also one line per lyric naming its notes), and a
// song longer than a day at its tempo. A score or a voicebank table that would need more
// memory than the process may use (signal/memory_limit.h) is refused before it is read.
bool importScore(std::string_view data, const std::string& sourceName, const ImportOptions& options,
                 ImportResult* result, std::string* error);

// Every part (MusicXML) or track (MIDI) of the score in `data`, one line each: its label
// as messages print it, its notes and lyrics, and "(default)" on the part read when none
// is asked for. True with *lines filled, or false with a one-line reason in *error.
bool listScoreParts(std::string_view data, const ImportOptions& options, std::vector<std::string>* lines,
                    std::string* error);

// Reads the score at `scorePath` and prints its parts' lines (listScoreParts) to `out`.
// The error goes to `log`. Returns the exit status: 0 when listed, 1 otherwise.
int listFileParts(const std::string& scorePath, const ImportOptions& options, std::ostream& out, std::ostream& log);

// Reads the score at `scorePath`, imports it and writes the sequence to `outputPath`
// atomically. Warnings and the error go to `log` as "koe-import: ..." lines. Returns the
// exit status: 0 when the file was written, 1 otherwise (nothing is then written).
int importFile(const std::string& scorePath, const std::string& outputPath, const ImportOptions& options,
               std::ostream& log);

}  // namespace koe_import
