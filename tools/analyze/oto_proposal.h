#pragma once
// A first voicebank table for a folder of WAVE recordings of one syllable each: where the
// sound starts and ends, and where its consonant turns into the vowel, from the level and
// the voicing of the recording.

#include <ostream>
#include <string>

namespace analysis {

// Times in milliseconds from the start of a recording.
struct SyllableTimeline {
    double durationMs = 0.0;
    double onsetMs = 0.0;  // the sound starts (first stretch of >= kMinSoundMs above the level threshold)
    double vowelMs = 0.0;  // the vowel starts: the foot of the level's rise to the voiced plateau
    double endMs = 0.0;    // the sound ends
    // The sound first comes within kFullLevelDb of the vowel's level (the upper quartile
    // of the longest voiced stretch's), and last stays there: a legato join should fade the
    // previous note out no earlier than the first, and the note should hold the vowel no
    // later than the second (a spoken or released vowel decays after it).
    double fullMs = 0.0;
    double sustainEndMs = 0.0;
};

// How near the vowel's level (dB) the sound counts as full: a join whose new sample is
// within this of its level, and the old one fading over it, dips by about as much.
constexpr double kFullLevelDb = 3.0;

// The five timing values of a table line, whole milliseconds.
struct OtoTimes {
    long offset = 0, consonant = 0, blank = 0, preUtterance = 0, overlap = 0;
};

// Overlap as a share of the pre-utterance: the previous note fades out over the first
// third of the consonant, a common default for tables made by hand.
constexpr double kOverlapShare = 1.0 / 3.0;

// The timeline of `length` samples at `fs` Hz (any rate of at least 8 kHz). False with a
// reason when nothing in it stands out from its quietest part.
bool findSyllableTimeline(const double* x, long length, double fs, SyllableTimeline* out, std::string* why);

// The table values for a timeline: offset at the onset, consonant and pre-utterance up to
// the vowel's start, blank such that koe's stretched vowel ends where the vowel's full
// level does (sustainEndMs; the sound's end when the vowel is full for less than
// kMinSustainMs): the rest of the recording plus the offset, since koe counts the vowel's
// end from the offset (docs/oto-ini.md),
// overlap up to where the sound is full (fullMs), at least kOverlapShare of the
// pre-utterance: a previous note that fades while the next sample is still quiet (a
// vowel's attack, a nasal's murmur) leaves a dip between them.
constexpr double kMinSustainMs = 50.0;
OtoTimes proposeOtoTimes(const SyllableTimeline& t);

struct ProposalReport {
    int lines = 0;          // recordings in the table
    int failed = 0;         // recordings left out, and a table that could not be written
    std::string tablePath;  // where the table went (empty when none was written)
};

// Writes a table for the recordings DIR/NAME.wav (NAME without "."; other files are
// reported and left out), one line "NAME.wav=NAME,offset,consonant,blank,preutterance,
// overlap" per recording in byte order of the names, CRLF line ends. The table is
// DIR/oto.ini when there is none yet or `force` is set; otherwise the first free name of
// DIR/oto-proposed.ini, DIR/oto-proposed-2.ini, ... An existing file is never replaced
// without `force`, even when another process creates it meanwhile. Problems are reported
// on `err`.
ProposalReport writeProposedTable(const std::string& dir, bool force, std::ostream& err);

}  // namespace analysis
