#pragma once
// The score as the readers deliver it: one monophonic line of notes in quarter notes from
// the start of the score, the tempo changes, and what the notes sing. Both readers
// (MusicXML and Standard MIDI Files) produce this, and everything after them (lyric
// mapping, tempo folding, the sequence writer) works on it alone.

#include <string>
#include <vector>

namespace koe_import {

// What a note's lyric slot holds.
enum class LyricKind {
    None,      // no lyric: under a melisma when it follows a sung note without a rest
    Syllable,  // a syllable (text holds it, UTF-8, hyphens removed)
    Extend,    // an explicit continuation (MusicXML <extend/>, a lone "-" or "_" in MIDI)
};

struct ScoreNote {
    double start = 0.0;  // quarter notes from the start of the score
    double end = 0.0;    // quarter notes; end > start
    int pitch = 60;      // MIDI note number (60 = middle C, 69 = 440 Hz), after transposition
    int dynamics = 64;   // 0 .. 127 (MIDI velocity scale)
    LyricKind lyricKind = LyricKind::None;
    std::string lyric;   // UTF-8 text of a Syllable
    bool wordContinues = false;  // the Syllable's word goes on at the next syllable
                                 // (MusicXML syllabic begin or middle, a hyphen after it)
    std::string place;   // where the note is in the source, for messages ("measure 3",
                         // "measure 3, pass 2" when a repeat plays it again)
    bool breathAfter = false;  // a breath mark or caesura follows the note (or its tied chain)
    int pass = 1;        // which playing of its measure (MusicXML unfolded; else 1)
    int verse = 0;       // the verse its lyric slot was read from (MusicXML; else 0)
};

struct TempoChange {
    double at = 0.0;   // quarter notes
    double bpm = 0.0;  // quarter notes per minute, > 0
};

// A bar of the score: where it starts and the number the score gives it.
struct Bar {
    double at = 0.0;     // quarter notes
    std::string number;  // as the score writes it ("1", "12a"); no white space
};

// One part (MusicXML) or track chunk (MIDI) of the file, as --list-parts shows it and the
// part choice counts it.
struct PartSummary {
    std::string label;      // "part 2 (P2 \"Alto\")", "track 3 (\"Vocal\")": UTF-8, no control
                            // characters; messages print it so
    size_t notes = 0;       // pitched notes (MusicXML: grace and cue notes left out; MIDI:
                            // note-ons of every channel)
    size_t lyricNotes = 0;  // MusicXML: notes with a syllable in some verse; MIDI: lyric events
                            // (lyric meta-events, else karaoke text events)
    bool byDefault = false; // the part read when none is asked for
};

// A stretch of the dynamics curve: the level goes from `from` at `start` to `to` at `end`
// in a straight line, and holds `to` after it; a step when start == end.
struct DynamicsRamp {
    double start = 0.0;  // quarter notes
    double end = 0.0;    // quarter notes, >= start
    int from = 64;       // 0 .. 127
    int to = 64;
};

struct Score {
    std::string format;               // "MusicXML", "compressed MusicXML", "MIDI"
    std::string partLabel;            // the part or track that was read, for the header and
                                      // messages (UTF-8, no control characters)
    std::vector<PartSummary> parts;   // every part or track of the file, in file order
    size_t chosenPart = 0;            // index into parts of the part that was read
    std::vector<std::string> warnings;  // the reader's warnings, one line each
    std::vector<ScoreNote> notes;     // ascending start, not overlapping
    std::vector<TempoChange> tempi;   // ascending position; empty = 120 throughout
    std::vector<Bar> bars;            // the part's bars, ascending; empty when the score has none (MIDI)
    int verses = 1;                   // verses the chosen part has (at least 1)
    std::string lyricLanguage;        // the xml:lang of the sung verse's lyrics, lower case;
                                      // empty when the score does not say
    std::vector<DynamicsRamp> dynamicsCurve;  // ascending, not overlapping; empty: the song
                                              // has no hairpin and no curve is written
};

// Sorts the notes by start and makes the line monophonic: of notes starting together the
// highest is kept (taking a lyric from the others when it has none, and a breath mark
// any of them carries), a note is cut where the next begins, and notes left without
// duration are dropped.
void reduceToMonophonicLine(std::vector<ScoreNote>& notes);

// `text` (UTF-8) as messages and the header print a name: every run of control characters
// (line breaks, tabs, escapes, C1 controls) becomes one space, blanks at either end go.
std::string printableName(const std::string& text);

// Sorts tempo changes by position (stable: of changes at one place the first wins).
void normaliseTempi(std::vector<TempoChange>& tempi);

}  // namespace koe_import
